// Every setting the page may change, saved at once; the update check and install; the about line.
import { type ReactNode, useId, useState } from 'react';
import { useApp } from '../app/AppContext';
import { api } from '../bridge/api';
import type { Settings } from '../bridge/types';
import { Dialog } from '../frame/Dialog';
import { Logo } from '../frame/Logo';
import { platformKey } from '../lib/i18n';
import { advance, canCheck, startProgress, type UpdatePhase } from './updateState';
import { checkForUpdate, relaunch, type Update } from './updater';
import './settings.css';

export interface SettingsDialogProps {
  version: string;
  onChange: (next: Settings) => void;
  onClose: () => void;
}

export function SettingRow({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  const id = useId();
  return (
    <div className="setting">
      <div className="setting-text">
        <span id={id}>{label}</span>
        {hint !== undefined && hint !== '' && <small>{hint}</small>}
      </div>
      <div className="setting-control" role="group" aria-labelledby={id}>
        {children}
      </div>
    </div>
  );
}

export function Switch({ checked, label, onChange }: { checked: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <span className={checked ? 'switch on' : 'switch'}>
      <input type="checkbox" role="switch" aria-label={label} checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span className="track" />
      <span className="knob" />
    </span>
  );
}

const ignore = () => undefined;

export default function SettingsDialog({ version, onChange, onClose }: SettingsDialogProps) {
  const { t, settings, platform } = useApp();
  const [phase, setPhase] = useState<UpdatePhase>('idle');
  const [found, setFound] = useState<Update | null>(null);
  const [percent, setPercent] = useState(0);

  const change = (patch: Partial<Settings>) => onChange({ ...settings, ...patch });
  const pickFolder = (start: string | null) => api.pick('folder', start);

  const changeDestMode = (mode: Settings['dest_mode']) => {
    if (mode === 'fixed' && settings.dest_dir === '') {
      pickFolder(null)
        .then((chosen) => {
          if (chosen.length > 0) change({ dest_mode: 'fixed', dest_dir: chosen[0] });
        })
        .catch(ignore);
      return;
    }
    change({ dest_mode: mode });
  };

  const check = () => {
    setPhase('checking');
    checkForUpdate()
      .then((update) => {
        setFound(update);
        setPhase(update ? 'available' : 'latest');
      })
      .catch(() => setPhase('error'));
  };
  const install = () => {
    if (!found) return;
    setPhase('downloading');
    setPercent(0);
    let progress = startProgress();
    found
      .downloadAndInstall((event) => {
        progress = advance(progress, event);
        setPercent(progress.percent);
      })
      .then(() => relaunch())
      .catch(() => setPhase('error'));
  };

  const status: Record<UpdatePhase, string> = {
    idle: '',
    checking: t('update.checking'),
    latest: t('update.latest'),
    available: t('update.available', { version: found?.version ?? '' }),
    downloading: t('update.downloading', { pct: percent }),
    error: t('update.failed'),
  };

  const select = <K extends keyof Settings>(key: K, choices: Array<[string, string]>, onPick?: (value: string) => void) => (
    <select
      className="input"
      value={String(settings[key])}
      onChange={(event) => (onPick ? onPick(event.target.value) : change({ [key]: event.target.value } as Partial<Settings>))}
    >
      {choices.map(([value, label]) => (
        <option key={value} value={value}>
          {label}
        </option>
      ))}
    </select>
  );
  const toggle = (key: 'skip_junk' | 'reveal_after' | 'trash_after' | 'quit_after' | 'auto_update', label: string) => (
    <Switch checked={settings[key]} label={label} onChange={(on) => change({ [key]: on })} />
  );

  const revealLabel = t(platformKey('settings.reveal', platform));
  const trashLabel = t(platformKey('settings.trash', platform));

  return (
    <Dialog title={t('settings.title')} onClose={onClose} wide>
      <section className="section">
        <h3>{t('settings.general')}</h3>
        <SettingRow label={t('settings.language')}>
          {select('language', [
            ['auto', t('settings.auto')],
            ['zh', '中文'],
            ['en', 'English'],
          ])}
        </SettingRow>
        <SettingRow label={t('settings.theme')}>
          <div className="seg">
            {(['auto', 'light', 'dark'] as const).map((theme) => (
              <button key={theme} type="button" className={settings.theme === theme ? 'on' : ''} aria-pressed={settings.theme === theme} onClick={() => change({ theme })}>
                {t(`settings.theme.${theme}`)}
              </button>
            ))}
          </div>
        </SettingRow>
      </section>

      <section className="section">
        <h3>{t('settings.extract')}</h3>
        <SettingRow label={t('settings.open_action')}>
          {select('open_action', [
            ['extract', t('settings.open_action.extract')],
            ['browse', t('settings.open_action.browse')],
          ])}
        </SettingRow>
        <SettingRow label={t('settings.dest')}>
          {select(
            'dest_mode',
            [
              ['same', t('settings.dest.same')],
              ['fixed', t('settings.dest.fixed')],
              ['ask', t('settings.dest.ask')],
            ],
            (value) => changeDestMode(value as Settings['dest_mode']),
          )}
        </SettingRow>
        {settings.dest_mode === 'fixed' && (
          <div className="setting">
            <input className="input grow" readOnly value={settings.dest_dir} title={settings.dest_dir} aria-label={t('settings.dest')} />
            <button
              type="button"
              className="btn"
              onClick={() =>
                pickFolder(settings.dest_dir !== '' ? settings.dest_dir : null)
                  .then((chosen) => {
                    if (chosen.length > 0) change({ dest_dir: chosen[0] });
                  })
                  .catch(ignore)
              }
            >
              {t('compress.choose')}
            </button>
          </div>
        )}
        <SettingRow label={t('settings.folder')} hint={t(`settings.folder.${settings.folder_mode}.hint`)}>
          {select('folder_mode', [
            ['smart', t('settings.folder.smart')],
            ['always', t('settings.folder.always')],
            ['never', t('settings.folder.never')],
          ])}
        </SettingRow>
        <SettingRow label={t('settings.conflict')}>
          {select('conflict', [
            ['rename', t('settings.conflict.rename')],
            ['overwrite', t('settings.conflict.overwrite')],
            ['skip', t('settings.conflict.skip')],
          ])}
        </SettingRow>
        <SettingRow label={t('settings.skip_junk')} hint=".DS_Store, __MACOSX, Thumbs.db">
          {toggle('skip_junk', t('settings.skip_junk'))}
        </SettingRow>
        <SettingRow label={revealLabel}>{toggle('reveal_after', revealLabel)}</SettingRow>
        <SettingRow label={trashLabel}>{toggle('trash_after', trashLabel)}</SettingRow>
        <SettingRow label={t('settings.quit_after')} hint={t('settings.quit_after.hint')}>
          {toggle('quit_after', t('settings.quit_after'))}
        </SettingRow>
      </section>

      <section className="section">
        <h3>{t('settings.update')}</h3>
        <SettingRow label={t('settings.auto_update')} hint={t('settings.auto_update.hint')}>
          {toggle('auto_update', t('settings.auto_update'))}
        </SettingRow>
        <SettingRow label={version} hint={status[phase]}>
          <span className="row">
            <button type="button" className="btn small" disabled={!canCheck(phase)} onClick={check}>
              {t('update.check')}
            </button>
            {phase === 'available' && (
              <button type="button" className="btn small primary" onClick={install}>
                {t('update.install')}
              </button>
            )}
          </span>
        </SettingRow>
      </section>

      <div className="about">
        <Logo size={40} />
        <div className="about-text">
          <strong>Ravelbox {version}</strong>
          <small>{t('about.tagline')}</small>
          <small>{t('about.unrar')}</small>
        </div>
      </div>
    </Dialog>
  );
}
