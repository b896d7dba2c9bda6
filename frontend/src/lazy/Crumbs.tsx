// The way from the archive's root to the open folder. The root and the open folder always show; when
// the line is too narrow the folders between them give way first, nearest the root first, behind one
// "…" crumb that opens the deepest of them, and only then is the open folder's name cut short.
import { ChevronRight, FileArchive } from 'lucide-react';
import { useLayoutEffect, useRef, useState } from 'react';

export interface CrumbsProps {
  /** The archive's name: the root crumb's tooltip and label. */
  name: string;
  /** The open folder's path, "" for the root. */
  folder: string;
  /** Whether the open folder's crumb is marked (not while a search is shown). */
  marked: boolean;
  onOpen: (path: string) => void;
}

export function Crumbs({ name, folder, marked, onOpen }: CrumbsProps) {
  const segments = folder === '' ? [] : folder.split('/');
  const nav = useRef<HTMLElement>(null);
  const [width, setWidth] = useState(0);
  // How many folders after the root give way; measured anew for each folder, width and marking.
  const key = `${folder}\n${width}\n${marked}`;
  const [fit, setFit] = useState({ key: '', hidden: 0 });
  const hidden = fit.key === key ? fit.hidden : 0;

  useLayoutEffect(() => {
    const element = nav.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // After a drawing that changed the crumbs, before it is painted: one more folder gives way while the
  // crumbs overflow or the open folder's name is cut, as long as there is a folder between it and the
  // root. (Not on every drawing: the list redraws this view on each scroll.)
  useLayoutEffect(() => {
    const element = nav.current;
    if (!element || hidden >= segments.length - 1) return;
    const here = element.querySelector<HTMLElement>('.crumb-step:last-child .crumb > span');
    const cut = here !== null && here.scrollWidth > here.clientWidth;
    if (element.scrollWidth > element.clientWidth || cut) setFit({ key, hidden: hidden + 1 });
  }, [key, hidden, segments.length]);

  const pathTo = (count: number) => segments.slice(0, count).join('/');
  const hiddenPath = pathTo(hidden);
  return (
    <nav className="crumbs" ref={nav}>
      <button type="button" className={marked && folder === '' ? 'crumb root here' : 'crumb root'} title={name} aria-label={name} onClick={() => onOpen('')}>
        <FileArchive size={14} />
      </button>
      {hidden > 0 && (
        <span className="row crumb-step">
          <ChevronRight size={12} />
          <button type="button" className="crumb gap" title={hiddenPath} aria-label={hiddenPath} onClick={() => onOpen(hiddenPath)}>
            <span>…</span>
          </button>
        </span>
      )}
      {segments.map((segment, i) => {
        if (i < hidden) return null;
        const target = pathTo(i + 1);
        return (
          <span key={target} className="row crumb-step">
            <ChevronRight size={12} />
            <button type="button" className={marked && target === folder ? 'crumb here' : 'crumb'} title={segment} onClick={() => onOpen(target)}>
              <span>{segment}</span>
            </button>
          </span>
        );
      })}
    </nav>
  );
}
