// The frame every dialog is drawn in: backdrop, head with title and close button, body, foot.
import { X } from 'lucide-react';
import { type ReactNode, useEffect, useRef } from 'react';
import { useApp } from '../app/AppContext';
import { dialogStack, trapTab } from './dialogStack';

export interface DialogProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  dismissable?: boolean;
  wide?: boolean;
}

export function Dialog({ title, onClose, children, footer, dismissable = true, wide = false }: DialogProps) {
  const { t } = useApp();
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const close = () => closeRef.current();
    dialogStack.push(close);
    const before = document.activeElement as HTMLElement | null;
    const dialog = ref.current;
    if (dialog && !dialog.contains(document.activeElement)) dialog.focus();

    const onKey = (event: KeyboardEvent) => {
      if (dialogStack[dialogStack.length - 1] !== close || !ref.current) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        close();
      } else if (event.key === 'Tab') {
        if (trapTab(ref.current, event.shiftKey)) event.preventDefault();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      const at = dialogStack.indexOf(close);
      if (at >= 0) dialogStack.splice(at, 1);
      if (before && before.isConnected) before.focus();
    };
  }, []);

  return (
    <div
      className="backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && dismissable) closeRef.current();
      }}
    >
      <div ref={ref} className={wide ? 'dialog wide' : 'dialog'} role="dialog" aria-modal="true" aria-label={title} tabIndex={-1}>
        <div className="dialog-head">
          <span>{title}</span>
          <button type="button" className="icon-btn small" aria-label={t('action.close')} title={t('action.close')} onClick={() => closeRef.current()}>
            <X size={16} />
          </button>
        </div>
        <div className="dialog-body">{children}</div>
        {footer !== undefined && <div className="dialog-foot">{footer}</div>}
      </div>
    </div>
  );
}
