// The archive's format (the single-file ones offered only for one file) and its compression level.
import { useApp } from '../../app/AppContext';
import type { CompressLevel, CompressTarget } from '../../bridge/types';
import { ARCHIVE_FORMATS, levelsOffered, SINGLE_FORMATS } from '../../compress/compressForm';

export interface FormatFieldsProps {
  target: CompressTarget;
  level: CompressLevel;
  /** Only one file is chosen, so the single-file formats can be picked. */
  single: boolean;
  onTarget: (target: CompressTarget) => void;
  onLevel: (level: CompressLevel) => void;
}

export function FormatFields({ target, level, single, onTarget, onLevel }: FormatFieldsProps) {
  const { t } = useApp();
  return (
    <div className="pair">
      <label className="field">
        <span className="label">{t('compress.format')}</span>
        <select className="input" value={target} onChange={(event) => onTarget(event.target.value as CompressTarget)}>
          {ARCHIVE_FORMATS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
          <optgroup label={t('compress.single_file')}>
            {SINGLE_FORMATS.map(([value, label]) => (
              <option key={value} value={value} disabled={!single}>
                {label}
              </option>
            ))}
          </optgroup>
        </select>
      </label>
      <div className="field">
        <span className="label">{t('compress.level')}</span>
        <div className="seg" role="group" aria-label={t('compress.level')}>
          {levelsOffered(target).map((value) => (
            <button key={value} type="button" className={value === level ? 'on' : ''} aria-pressed={value === level} onClick={() => onLevel(value)}>
              {t(`level.${value}`)}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
