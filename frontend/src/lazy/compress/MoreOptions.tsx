// The options folded away under "More options": the ZIP method, hiding 7z names, volumes, junk files.
import { useApp } from '../../app/AppContext';
import type { CompressTarget } from '../../bridge/types';
import { type CompressForm, ZIP_METHODS } from '../../compress/compressForm';
import { VolumeSetting } from './VolumeSetting';

export interface MoreOptionsProps {
  target: CompressTarget;
  form: CompressForm;
  update: (change: Partial<CompressForm>) => void;
}

export function MoreOptions({ target, form, update }: MoreOptionsProps) {
  const { t } = useApp();
  return (
    <details className="more">
      <summary>{t('compress.more')}</summary>
      <div className="more-body">
        {target === 'zip' && (
          <>
            <label className="setting">
              <span>{t('compress.zip_method')}</span>
              <select className="input small-select" value={form.zipMethod} onChange={(event) => update({ zipMethod: event.target.value })}>
                {ZIP_METHODS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            {form.zipMethod !== 'deflate' && <p className="muted hint">{t('compress.zip_method_hint')}</p>}
          </>
        )}
        {target === '7z' && (
          <label className="check">
            <input
              type="checkbox"
              checked={form.encryptNames}
              disabled={form.password === ''}
              onChange={(event) => update({ encryptNames: event.target.checked })}
            />
            {t('compress.hide_names')}
          </label>
        )}
        <VolumeSetting
          split={form.split}
          customSize={form.customSize}
          onSplit={(split) => update({ split })}
          onCustomSize={(customSize) => update({ customSize })}
        />
        <label className="check">
          <input type="checkbox" checked={form.skipJunk} onChange={(event) => update({ skipJunk: event.target.checked })} />
          {t('compress.skip_junk')}
        </label>
      </div>
    </details>
  );
}
