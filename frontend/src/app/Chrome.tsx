// The parts of the window around the main area: top bar, home view, drop overlay, quit dialog, toasts.
import { ArchiveRestore, ArrowLeft, FileArchive, ListTree, Settings as Gear } from 'lucide-react';
import { api } from '../bridge/api';
import type { DragState } from '../bridge/types';
import { Dialog } from '../frame/Dialog';
import { Logo } from '../frame/Logo';
import { baseName } from '../lib/format';
import { useApp } from './AppContext';
import { noticeText } from './tasksState';

export interface Actions {
  extract: () => void;
  browse: () => void;
  compress: () => void;
  settings: () => void;
}

export interface Toast {
  id: number;
  code: string;
  detail: string;
}

export function TopBar({ browsePath, onBack, actions }: { browsePath: string | null; onBack: () => void; actions: Actions }) {
  const { t } = useApp();
  const button = (title: string, Icon: typeof Gear, run: () => void) => (
    <button type="button" className="icon-btn" title={title} aria-label={title} onClick={run}>
      <Icon size={18} />
    </button>
  );
  return (
    <header className="topbar">
      {browsePath !== null ? (
        <>
          {button(t('action.back'), ArrowLeft, onBack)}
          <span className="title grow">{baseName(browsePath)}</span>
        </>
      ) : (
        <>
          <span className="spacer" />
          {button(t('action.extract'), ArchiveRestore, actions.extract)}
          {button(t('action.compress'), FileArchive, actions.compress)}
          {button(t('action.browse'), ListTree, actions.browse)}
          {button(t('action.settings'), Gear, actions.settings)}
        </>
      )}
    </header>
  );
}

export function Home({ actions }: { actions: Actions }) {
  const { t } = useApp();
  return (
    <main className="home">
      <Logo size={88} />
      <h1>{t('home.title')}</h1>
      <p className="muted">{t('home.hint')}</p>
      <div className="row actions">
        <button type="button" className="btn primary" onClick={actions.extract}>
          <ArchiveRestore size={16} />
          {t('action.extract')}
        </button>
        <button type="button" className="btn" onClick={actions.compress}>
          <FileArchive size={16} />
          {t('action.compress')}
        </button>
      </div>
      <button type="button" className="link" onClick={actions.browse}>
        {t('action.browse')}
      </button>
    </main>
  );
}

export function DropOverlay({ drag }: { drag: DragState }) {
  const { t } = useApp();
  const extract = drag.mode === 'extract';
  const Icon = extract ? ArchiveRestore : FileArchive;
  return (
    <div className="drop-overlay" data-mode={drag.mode}>
      <Icon size={44} />
      <strong>{extract ? t('drag.extract') : t('drag.compress')}</strong>
      <span className="muted">{t('drag.count', { n: drag.count })}</span>
    </div>
  );
}

export function QuitDialog({ onClose }: { onClose: () => void }) {
  const { t } = useApp();
  return (
    <Dialog
      title={t('quit.title')}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {t('action.cancel')}
          </button>
          <button type="button" className="btn danger" onClick={() => void api.quitNow().catch(() => undefined)}>
            {t('quit.confirm')}
          </button>
        </>
      }
    >
      <p>{t('quit.body')}</p>
    </Dialog>
  );
}

export function Toasts({ toasts }: { toasts: Toast[] }) {
  const { t } = useApp();
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className="toast">
          {noticeText(t, toast)}
        </div>
      ))}
    </div>
  );
}
