// Setting up a new archive: items, format and level, name and folder, password and options.
import { Eye, EyeOff, File, FilePlus, Folder, FolderPlus, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useApp } from '../app/AppContext';
import { api, toAppError } from '../bridge/api';
import type { ClassifiedPath, CompressLevel, CompressTarget } from '../bridge/types';
import {
  ARCHIVE_FORMATS, buildRequest, canStart, type CompressForm, digitsOnly, effectiveLevel, effectiveTarget, extensionOf, folderOf,
  isSingleFile, levelsOffered, mergeItems, passwordOffered, SINGLE_FORMATS, SPLIT_PRESETS, type SplitChoice, splitLabel, ZIP_METHODS,
  zipPasswordRefused,
} from '../compress/compressForm';
import { Dialog } from '../frame/Dialog';
import { errorText } from '../lib/i18n';
import './compress.css';

export interface CompressDialogProps {
  paths: string[];
  onClose: () => void;
  /** Told the target and level of a request the native side accepted. */
  onStarted?: (target: CompressTarget, level: CompressLevel) => void;
}

const ignore = () => undefined;

export default function CompressDialog({ paths, onClose, onStarted }: CompressDialogProps) {
  const { t, settings } = useApp();
  const [form, setForm] = useState<CompressForm>(() => ({
    items: [],
    target: settings.compress_target,
    level: settings.compress_level,
    zipMethod: 'deflate',
    name: '',
    location: '',
    password: '',
    encryptNames: false,
    split: 'none',
    customSize: '',
    skipJunk: settings.skip_junk,
    busy: false,
  }));
  const [nameEdited, setNameEdited] = useState(false);
  const [locationEdited, setLocationEdited] = useState(false);
  const locationInput = useRef<HTMLInputElement>(null);
  const [showPassword, setShowPassword] = useState(false);
  const [error, setError] = useState('');
  const open = useRef(true);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const update = (change: Partial<CompressForm>) => setForm((old) => ({ ...old, ...change }));
  const addPaths = (list: string[]) => {
    if (list.length === 0) return;
    api
      .classify(list)
      .then((added) => {
        if (open.current) setForm((old) => ({ ...old, items: mergeItems(old.items, added as ClassifiedPath[]) }));
      })
      .catch(ignore);
  };

  // Paths handed over at creation, and again by each request while the dialog is open.
  useEffect(() => addPaths(paths), [paths]); // eslint-disable-line react-hooks/exhaustive-deps

  const target = effectiveTarget(form);
  const level = effectiveLevel(form);
  const single = isSingleFile(form.items);
  const itemKey = form.items.map((item) => item.path).join('\u0000');

  // A suggestion fills only what the user has not edited; a reply for older inputs is dropped.
  useEffect(() => {
    if (form.items.length === 0) return;
    let current = true;
    api
      .compressSuggest(
        form.items.map((item) => item.path),
        target,
      )
      .then((suggestion) => {
        if (!current || !open.current) return;
        setForm((old) => ({
          ...old,
          name: nameEdited ? old.name : suggestion.name,
          location: locationEdited ? old.location : suggestion.dest_dir,
        }));
      })
      .catch(ignore);
    return () => {
      current = false;
    };
  }, [itemKey, target, nameEdited, locationEdited]); // eslint-disable-line react-hooks/exhaustive-deps

  const pickItems = (kind: 'files' | 'folders') => {
    const start = form.items.length > 0 ? folderOf(form.items[0].path) || null : null;
    api.pick(kind, start).then(addPaths).catch(ignore);
  };
  // A long folder shows its end, the part that tells folders apart, unless the user is editing it.
  useEffect(() => {
    const input = locationInput.current;
    if (input && document.activeElement !== input) input.scrollLeft = input.scrollWidth;
  }, [form.location]);

  const chooseLocation = () => {
    api
      .pick('folder', form.location !== '' ? form.location : null)
      .then((chosen) => {
        if (chosen.length === 0 || !open.current) return;
        update({ location: chosen[0] });
        setLocationEdited(true);
      })
      .catch(ignore);
  };
  const start = () => {
    const request = buildRequest(form);
    update({ busy: true });
    setError('');
    api
      .compressStart(request)
      .then(() => {
        onStarted?.(request.target, request.level);
        onClose();
      })
      .catch((value) => {
        if (!open.current) return;
        setError(errorText(t, toAppError(value).code));
        update({ busy: false });
      });
  };

  const refused = zipPasswordRefused(form);
  return (
    <Dialog
      title={t('compress.title')}
      onClose={onClose}
      wide
      dismissable={false}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {t('action.cancel')}
          </button>
          <button type="button" className="btn primary" disabled={!canStart(form)} onClick={start}>
            {t('compress.start')}
          </button>
        </>
      }
    >
      <div className="field">
        <span className="label">{t('compress.items', { n: form.items.length })}</span>
        {form.items.length > 0 && (
          <ul className="items">
            {form.items.map((item) => (
              <li key={item.path} className="row">
                {item.is_dir ? <Folder size={15} /> : <File size={15} />}
                <span className="grow item-name" title={item.path}>
                  {item.name}
                </span>
                <button
                  type="button"
                  className="icon-btn small"
                  aria-label={t('task.remove')}
                  title={t('task.remove')}
                  onClick={() => update({ items: form.items.filter((other) => other.path !== item.path) })}
                >
                  <X size={14} />
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="row">
          <button type="button" className="btn small" onClick={() => pickItems('files')}>
            <FilePlus size={14} />
            {t('compress.add_files')}
          </button>
          <button type="button" className="btn small" onClick={() => pickItems('folders')}>
            <FolderPlus size={14} />
            {t('compress.add_folder')}
          </button>
        </div>
      </div>

      <div className="pair">
        <label className="field">
          <span className="label">{t('compress.format')}</span>
          <select className="input" value={target} onChange={(event) => update({ target: event.target.value as CompressTarget })}>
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
              <button key={value} type="button" className={value === level ? 'on' : ''} aria-pressed={value === level} onClick={() => update({ level: value })}>
                {t(`level.${value}`)}
              </button>
            ))}
          </div>
        </div>
      </div>

      <label className="field">
        <span className="label">{t('compress.name')}</span>
        <span className="input-suffix">
          <input
            className="input grow"
            spellCheck={false}
            value={form.name}
            onChange={(event) => {
              update({ name: event.target.value });
              setNameEdited(true);
            }}
          />
          <span className="suffix">.{extensionOf(target)}</span>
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
            value={form.location}
            onChange={(event) => {
              update({ location: event.target.value });
              setLocationEdited(true);
            }}
          />
          <button type="button" className="btn" onClick={chooseLocation}>
            {t('compress.choose')}
          </button>
        </div>
      </div>

      {passwordOffered(target) && (
        <div className="field">
          <label className="label" htmlFor="compress-password">
            {t('compress.password')}
          </label>
          <div className="input-wrap">
            <input
              id="compress-password"
              className="input"
              type={showPassword ? 'text' : 'password'}
              autoComplete="new-password"
              spellCheck={false}
              value={form.password}
              onChange={(event) => update({ password: event.target.value })}
            />
            <button
              type="button"
              className="icon-btn small inside"
              aria-label={t('password.show')}
              title={t('password.show')}
              aria-pressed={showPassword}
              onClick={() => setShowPassword(!showPassword)}
            >
              {showPassword ? <EyeOff size={16} /> : <Eye size={16} />}
            </button>
          </div>
          {refused && <div className="error-text">{t('compress.zip_ascii')}</div>}
        </div>
      )}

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
          <div className="setting">
            <span>{t('compress.split')}</span>
            <span className="row">
              {form.split === 'custom' && (
                <input
                  className="input narrow"
                  inputMode="numeric"
                  placeholder="MB"
                  aria-label={t('compress.custom')}
                  value={form.customSize}
                  onChange={(event) => update({ customSize: digitsOnly(event.target.value) })}
                />
              )}
              <select
                className="input small-select"
                aria-label={t('compress.split')}
                value={String(form.split)}
                onChange={(event) => {
                  const value = event.target.value;
                  const split: SplitChoice = value === 'none' || value === 'custom' ? value : Number(value);
                  update({ split });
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
          <label className="check">
            <input type="checkbox" checked={form.skipJunk} onChange={(event) => update({ skipJunk: event.target.checked })} />
            {t('compress.skip_junk')}
          </label>
        </div>
      </details>

      {error !== '' && <div className="error-text">{error}</div>}
    </Dialog>
  );
}
