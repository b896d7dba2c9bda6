// Where the archive goes: its name before the format's extension, and the folder it is written to.
import { useEffect, useRef } from 'react';
import { useApp } from '../../app/AppContext';

export interface DestinationFieldsProps {
  name: string;
  extension: string;
  location: string;
  onName: (name: string) => void;
  onLocation: (location: string) => void;
  /** Opens the folder chooser. */
  onChoose: () => void;
}

export function DestinationFields({ name, extension, location, onName, onLocation, onChoose }: DestinationFieldsProps) {
  const { t } = useApp();
  const locationInput = useRef<HTMLInputElement>(null);
  // A long folder shows its end, the part that tells folders apart, unless the user is editing it.
  useEffect(() => {
    const input = locationInput.current;
    if (input && document.activeElement !== input) input.scrollLeft = input.scrollWidth;
  }, [location]);

  return (
    <>
      <label className="field">
        <span className="label">{t('compress.name')}</span>
        <span className="input-suffix">
          <input className="input grow" spellCheck={false} value={name} onChange={(event) => onName(event.target.value)} />
          <span className="suffix">.{extension}</span>
        </span>
      </label>

      <div className="field">
        <label className="label" htmlFor="compress-location">
          {t('compress.location')}
        </label>
        <div className="row">
          <input
            ref={locationInput}
            id="compress-location"
            className="input grow"
            spellCheck={false}
            value={location}
            onChange={(event) => onLocation(event.target.value)}
          />
          <button type="button" className="btn" onClick={onChoose}>
            {t('compress.choose')}
          </button>
        </div>
      </div>
    </>
  );
}
