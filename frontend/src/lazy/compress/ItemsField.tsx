// The items going into the archive, each with a button that takes it out, and the buttons that add more.
import { File, FilePlus, Folder, FolderPlus, X } from 'lucide-react';
import { useApp } from '../../app/AppContext';
import type { ClassifiedPath } from '../../bridge/types';

export interface ItemsFieldProps {
  items: ClassifiedPath[];
  onRemove: (path: string) => void;
  onPick: (kind: 'files' | 'folders') => void;
}

export function ItemsField({ items, onRemove, onPick }: ItemsFieldProps) {
  const { t } = useApp();
  return (
    <div className="field">
      <span className="label">{t('compress.items', { n: items.length })}</span>
      {items.length > 0 && (
        <ul className="items">
          {items.map((item) => (
            <li key={item.path} className="row">
              {item.is_dir ? <Folder size={15} /> : <File size={15} />}
              <span className="grow item-name" title={item.path}>
                {item.name}
              </span>
              <button type="button" className="icon-btn small" aria-label={t('task.remove')} title={t('task.remove')} onClick={() => onRemove(item.path)}>
                <X size={14} />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="row">
        <button type="button" className="btn small" onClick={() => onPick('files')}>
          <FilePlus size={14} />
          {t('compress.add_files')}
        </button>
        <button type="button" className="btn small" onClick={() => onPick('folders')}>
          <FolderPlus size={14} />
          {t('compress.add_folder')}
        </button>
      </div>
    </div>
  );
}
