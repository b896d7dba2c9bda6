import {
  Check, FileArchive, FolderInput, FolderOpen, Lock, PackageOpen, RotateCcw, ShieldCheck, Trash2, TriangleAlert, X,
  type LucideIcon,
} from 'lucide-react';
import { useState } from 'react';
import { useApp } from '../app/AppContext';
import { api } from '../bridge/api';
import type { Task } from '../bridge/types';
import { errorText, platformKey } from '../lib/i18n';
import { type ButtonName, buttons, icon, type IconName, isFinished, isLive, issueCount, percent, subLine, tone } from './taskView';

const ICONS: Record<IconName, LucideIcon> = {
  warning: TriangleAlert,
  check: Check,
  lock: Lock,
  archive: FileArchive,
  shield: ShieldCheck,
  package: PackageOpen,
};

function IconButton({ title, icon: Icon, onClick }: { title: string; icon: LucideIcon; onClick: () => void }) {
  return (
    <button type="button" className="icon-btn" title={title} aria-label={title} onClick={onClick}>
      <Icon size={16} />
    </button>
  );
}

const ignore = () => undefined;

export function TaskCard({ task }: { task: Task }) {
  const { t, platform } = useApp();
  const [unfolded, setUnfolded] = useState(false);
  const Icon = ICONS[icon(task)];
  const cardTone = tone(task);
  const count = issueCount(task);

  const buttonSpec: Record<ButtonName, { title: string; icon: LucideIcon; run: () => Promise<unknown> }> = {
    cancel: { title: t('action.cancel'), icon: X, run: () => api.taskCancel(task.id) },
    reveal: { title: t(platformKey('task.reveal', platform)), icon: FolderOpen, run: () => api.taskReveal(task.id) },
    trash: { title: t(platformKey('task.trash', platform)), icon: Trash2, run: () => api.taskTrash(task.id) },
    retry: { title: t('task.retry'), icon: RotateCcw, run: () => api.taskRetry(task.id, false) },
    other_folder: { title: t('task.other_folder'), icon: FolderInput, run: () => api.taskRetry(task.id, true) },
    remove: { title: t('task.remove'), icon: X, run: () => api.taskRemove(task.id) },
  };

  const running = task.status === 'running';
  const value = running && task.total > 0 ? Math.floor(percent(task)) : undefined;

  return (
    <div className={`task-card${cardTone ? ` tone-${cardTone}` : ''}`} data-task-id={task.id} data-status={task.status}>
      <div className="task-head">
        <div className="task-tile">
          <Icon size={18} />
        </div>
        <div className="task-main">
          <div className="task-name-line">
            <span className="task-name" title={task.name}>
              {task.name}
            </span>
            {task.partial && <span className="task-tag">{t('task.partial')}</span>}
          </div>
          <div className="task-sub">{subLine(task, t, platform)}</div>
        </div>
        <div className="buttons">
          {buttons(task).map((name) => {
            const spec = buttonSpec[name];
            return <IconButton key={name} title={spec.title} icon={spec.icon} onClick={() => void spec.run().catch(ignore)} />;
          })}
        </div>
      </div>
      {isLive(task) && (
        <div
          className={task.status === 'opening' ? 'bar indeterminate' : 'bar'}
          role="progressbar"
          aria-label={task.name}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={value}
        >
          <div className="bar-fill" style={task.status === 'opening' ? undefined : { width: `${percent(task)}%` }} />
        </div>
      )}
      {running && task.current !== '' && (
        <div className="task-current" title={task.current}>
          {task.current}
        </div>
      )}
      {task.status === 'failed' && task.error !== null && task.error.detail !== '' && <div className="error-detail">{task.error.detail}</div>}
      {isFinished(task) && count > 0 && task.result !== null && (
        <>
          <button type="button" className="link small" aria-expanded={unfolded} onClick={() => setUnfolded(!unfolded)}>
            {t('task.issues', { n: count })} · {unfolded ? t('task.hide') : t('task.show')}
          </button>
          {unfolded && (
            <ul className="issues">
              {task.result.issues.map((issue, i) => (
                <li key={i} title={issue.detail}>
                  <span className="path">{issue.path !== '' ? issue.path : task.name}</span>
                  <span className="code">{errorText(t, issue.code)}</span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
