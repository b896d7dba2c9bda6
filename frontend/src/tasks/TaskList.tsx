import { useApp } from '../app/AppContext';
import { api } from '../bridge/api';
import type { Task } from '../bridge/types';
import { TaskCard } from './TaskCard';
import { isFinished } from './taskView';

export function TaskList({ tasks }: { tasks: Task[] }) {
  const { t } = useApp();
  return (
    <div className="task-list">
      {[...tasks].reverse().map((task) => (
        <TaskCard key={task.id} task={task} />
      ))}
      {tasks.some(isFinished) && (
        <div className="task-list-foot">
          <button type="button" className="link small" onClick={() => void api.taskClearFinished().catch(() => undefined)}>
            {t('action.clear')}
          </button>
        </div>
      )}
    </div>
  );
}
