// Splitting the archive into volumes: none, a preset size, or a custom size in MB.
import { useApp } from '../../app/AppContext';
import { digitsOnly, SPLIT_PRESETS, type SplitChoice, splitLabel } from '../../compress/compressForm';

export interface VolumeSettingProps {
  split: SplitChoice;
  customSize: string;
  onSplit: (split: SplitChoice) => void;
  onCustomSize: (digits: string) => void;
}

export function VolumeSetting({ split, customSize, onSplit, onCustomSize }: VolumeSettingProps) {
  const { t } = useApp();
  return (
    <div className="setting">
      <span>{t('compress.split')}</span>
      <span className="row">
        {split === 'custom' && (
          <input
            className="input narrow"
            inputMode="numeric"
            placeholder="MB"
            aria-label={t('compress.custom')}
            value={customSize}
            onChange={(event) => onCustomSize(digitsOnly(event.target.value))}
          />
        )}
        <select
          className="input small-select"
          aria-label={t('compress.split')}
          value={String(split)}
          onChange={(event) => {
            const value = event.target.value;
            onSplit(value === 'none' || value === 'custom' ? value : Number(value));
          }}
        >
          <option value="none">{t('compress.no_split')}</option>
          {SPLIT_PRESETS.map((mb) => (
            <option key={mb} value={mb}>
              {splitLabel(mb)}
            </option>
          ))}
          <option value="custom">{t('compress.custom')}</option>
        </select>
      </span>
    </div>
  );
}
