// The root of the page: start-up, state, language and theme, the views, dialogs and toasts.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../bridge/api';
import type { Unlisten } from '../bridge/bridge';
import { listenAll } from '../bridge/events';
import type { BrowseListing, DragState, Settings, Task } from '../bridge/types';
import { resolveLanguage, translator } from '../lib/i18n';
import type { Language } from '../lib/texts';
import { PasswordDialog } from '../tasks/PasswordDialog';
import { TaskList } from '../tasks/TaskList';
import { AppContext, type AppContextValue } from './AppContext';
import { DropOverlay, Home, QuitDialog, Toasts, TopBar, type Toast } from './Chrome';
import { mergeReadyTasks, shortcutFor, upsertTask } from './tasksState';

// The browse view's module, loaded the first time a view is opened. Not through a suspending lazy
// component: the page would hold back the view (and so its listing request) for a while after
// showing a fallback, to spare the eye, which is most of a large archive's wait.
type BrowseView = typeof import('../lazy/Browse').default;
let browseModule: Promise<BrowseView> | null = null;
const loadBrowse = () => (browseModule ??= import('../lazy/Browse').then((module) => module.default));
const CompressDialog = lazy(() => import('../lazy/CompressDialog'));
const SettingsDialog = lazy(() => import('../lazy/SettingsDialog'));

export const TOAST_MS = 4500;

type DialogState = null | { kind: 'compress'; paths: string[] } | { kind: 'settings' };
/** The archive the browse view shows, and the answer to its first listing request, asked for as
 * soon as the view is opened so that the native side works while the view's module loads. */
interface BrowseState {
  path: string;
  opening: Promise<BrowseListing>;
}
interface Info {
  platform: string;
  version: string;
  locale: string;
}

let toastSeq = 0;
const ignore = () => undefined;

export function App() {
  const [info, setInfo] = useState<Info | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [tasks, setTasks] = useState<Task[]>([]);
  const [drag, setDrag] = useState<DragState>({ active: false, mode: 'extract', count: 0 });
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [browse, setBrowse] = useState<BrowseState | null>(null);
  const [BrowseView, setBrowseView] = useState<BrowseView | null>(null);
  const browsePath = browse?.path ?? null;
  const openPath = useRef<string | null>(null);
  const [quitOpen, setQuitOpen] = useState(false);
  const seenTaskIds = useRef(new Set<number>());
  const updateChecked = useRef(false);

  const lang: Language = info && settings ? resolveLanguage(settings.language, info.locale) : 'en';
  const t = useMemo(() => translator(lang), [lang]);

  // Opening the path already shown keeps its view; any other path gets a fresh view.
  const setBrowsePath = useCallback((path: string | null) => {
    if (path === openPath.current) return;
    openPath.current = path;
    if (path === null) {
      setBrowse(null);
      return;
    }
    const opening = api.browseOpen(path, null, 'auto');
    opening.catch(ignore); // the view reports it; a view closed before it loaded never asks
    setBrowse({ path, opening });
    loadBrowse()
      .then((view) => setBrowseView(() => view))
      .catch(ignore);
  }, []);

  const showToast = useCallback((code: string, detail = '') => {
    toastSeq += 1;
    const id = toastSeq;
    setToasts((list) => [...list, { id, code, detail }]);
    window.setTimeout(() => setToasts((list) => list.filter((toast) => toast.id !== id)), TOAST_MS);
  }, []);

  // Start-up: every subscription confirmed before app_ready, so no event after the reply is lost.
  useEffect(() => {
    let torn = false;
    const unlistens: Unlisten[] = [];
    const confirmations = listenAll(
      {
        task_update: (task) => {
          if (!seenTaskIds.current.has(task.id)) {
            seenTaskIds.current.add(task.id);
            setBrowsePath(null);
          }
          setTasks((list) => upsertTask(list, task));
        },
        task_removed: ({ id }) => setTasks((list) => list.filter((task) => task.id !== id)),
        drag_state: (state) => setDrag(state),
        compress_request: ({ paths }) => {
          setBrowsePath(null);
          setDialog({ kind: 'compress', paths });
        },
        browse_request: ({ path }) => {
          setDialog(null);
          setBrowsePath(path);
        },
        notice: ({ code, detail }) => showToast(code, detail),
        confirm_quit: () => setQuitOpen(true),
      },
      () => !torn,
    ).map((confirmation) =>
      confirmation.then((unlisten) => {
        if (torn) unlisten();
        else unlistens.push(unlisten);
      }),
    );
    Promise.all(confirmations)
      .then(() => (torn ? null : api.appReady()))
      .then((reply) => {
        if (torn || reply === null) return;
        for (const task of reply.tasks) seenTaskIds.current.add(task.id);
        setInfo({ platform: reply.platform, version: reply.version, locale: reply.locale });
        setSettings(reply.settings);
        setTasks((fromEvents) => mergeReadyTasks(reply.tasks, fromEvents));
      })
      .catch(ignore);
    return () => {
      torn = true;
      for (const unlisten of unlistens) unlisten();
    };
  }, [showToast, setBrowsePath]);

  // The first press of a key or the pointer tells the native side the window is in use.
  useEffect(() => {
    const report = () => {
      window.removeEventListener('pointerdown', report, true);
      window.removeEventListener('keydown', report, true);
      void api.appInteracted().catch(ignore);
    };
    window.addEventListener('pointerdown', report, true);
    window.addEventListener('keydown', report, true);
    return () => {
      window.removeEventListener('pointerdown', report, true);
      window.removeEventListener('keydown', report, true);
    };
  }, []);

  useEffect(() => {
    if (!settings) return;
    const root = document.documentElement;
    if (settings.theme === 'auto') root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', settings.theme);
    root.setAttribute('lang', lang);
  }, [settings, lang]);

  useEffect(() => {
    if (!settings?.auto_update || updateChecked.current) return;
    updateChecked.current = true;
    import('../lazy/updater')
      .then((updater) => updater.checkForUpdate())
      .then((update) => {
        if (update) showToast('update_available', update.version);
      })
      .catch(ignore);
  }, [settings, showToast]);

  const actions = useMemo(
    () => ({
      extract: () => {
        api
          .pick('files', null)
          .then((paths) => (paths.length > 0 ? api.extractStart(paths, false) : null))
          .catch(ignore);
      },
      browse: () => {
        api
          .pick('files', null)
          .then((paths) => {
            if (paths.length > 0) setBrowsePath(paths[0]);
          })
          .catch(ignore);
      },
      compress: () => setDialog((current) => (current?.kind === 'compress' ? current : { kind: 'compress', paths: [] })),
      settings: () => setDialog({ kind: 'settings' }),
    }),
    [setBrowsePath],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = shortcutFor(event, document.querySelector('[role="dialog"]') !== null);
      if (action === null) return;
      event.preventDefault();
      actions[action]();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [actions]);

  const changeSettings = useCallback(
    (next: Settings) => {
      setSettings(next);
      api
        .setSettings(next)
        .then((stored) => setSettings(stored))
        .catch(() => showToast('settings_failed'));
    },
    [showToast],
  );

  if (!info || !settings) return null;

  const context: AppContextValue = { t, lang, platform: info.platform, settings };
  const waiting = tasks.find((task) => task.status === 'need_password');

  return (
    <AppContext.Provider value={context}>
      <div className={`app ${info.platform}`}>
        <TopBar browsePath={browsePath} onBack={() => setBrowsePath(null)} actions={actions} />
        <Suspense fallback={null}>
          {browse !== null ? (
            BrowseView && <BrowseView key={browse.path} path={browse.path} opening={browse.opening} onClose={() => setBrowsePath(null)} />
          ) : tasks.length > 0 ? (
            <TaskList tasks={tasks} />
          ) : (
            <Home actions={actions} />
          )}
        </Suspense>
        {drag.active && <DropOverlay drag={drag} />}
        <Suspense fallback={null}>
          {dialog?.kind === 'compress' && (
            <CompressDialog
              paths={dialog.paths}
              onClose={() => setDialog(null)}
              onStarted={(target, level) => setSettings((old) => (old ? { ...old, compress_target: target, compress_level: level } : old))}
            />
          )}
          {dialog?.kind === 'settings' && (
            <SettingsDialog version={info.version} onChange={changeSettings} onClose={() => setDialog(null)} />
          )}
        </Suspense>
        {waiting && (
          <PasswordDialog
            key={waiting.id}
            name={waiting.name}
            wrong={waiting.wrong_password}
            onSubmit={(password) => void api.taskPassword(waiting.id, password).catch(ignore)}
            onCancel={() => void api.taskPassword(waiting.id, null).catch(ignore)}
          />
        )}
        {quitOpen && <QuitDialog onClose={() => setQuitOpen(false)} />}
        <Toasts toasts={toasts} />
      </div>
    </AppContext.Provider>
  );
}
