// Setting up a new archive: the dialog around its parts (items, format and level, name and folder,
// password, more options), holding the form, the suggested name and folder, and the start.
import { useEffect, useRef, useState } from 'react';
import { useApp } from '../app/AppContext';
import { api, toAppError } from '../bridge/api';
import type { CompressLevel, CompressTarget } from '../bridge/types';
import {
  buildRequest, canStart, type CompressForm, effectiveLevel, effectiveTarget, extensionOf, folderOf, isSingleFile, mergeItems,
  passwordOffered, zipPasswordRefused,
} from '../compress/compressForm';
import { Dialog } from '../frame/Dialog';
import { errorText } from '../lib/i18n';
import { DestinationFields } from './compress/DestinationFields';
import { FormatFields } from './compress/FormatFields';
import { ItemsField } from './compress/ItemsField';
import { MoreOptions } from './compress/MoreOptions';
import { PasswordField } from './compress/PasswordField';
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
        if (open.current) setForm((old) => ({ ...old, items: mergeItems(old.items, added) }));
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
      <ItemsField
        items={form.items}
        onRemove={(path) => update({ items: form.items.filter((other) => other.path !== path) })}
        onPick={pickItems}
      />

      <FormatFields
        target={target}
        level={level}
        single={single}
        onTarget={(value) => update({ target: value })}
        onLevel={(value) => update({ level: value })}
      />

      <DestinationFields
        name={form.name}
        extension={extensionOf(target)}
        location={form.location}
        onName={(name) => {
          update({ name });
          setNameEdited(true);
        }}
        onLocation={(location) => {
          update({ location });
          setLocationEdited(true);
        }}
        onChoose={chooseLocation}
      />

      <PasswordField
        offered={passwordOffered(target)}
        password={form.password}
        refused={refused}
        onPassword={(password) => update({ password })}
      />

      <MoreOptions target={target} form={form} update={update} />

      {error !== '' && <div className="error-text">{error}</div>}
    </Dialog>
  );
}
