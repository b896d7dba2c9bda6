// The close operations of the open dialogs, oldest first: only the last one answers Escape and Tab.
export const dialogStack: Array<() => void> = [];

export const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'summary',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The dialog's focusable elements that are rendered, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/** Keeps Tab inside `dialog`; gives true when it moved the focus itself. */
export function trapTab(dialog: HTMLElement, backwards: boolean): boolean {
  const items = focusableIn(dialog);
  const active = document.activeElement;
  if (items.length === 0) {
    dialog.focus();
    return true;
  }
  const first = items[0];
  const last = items[items.length - 1];
  if (!dialog.contains(active) || active === dialog) {
    (backwards ? last : first).focus();
    return true;
  }
  if (backwards && active === first) {
    last.focus();
    return true;
  }
  if (!backwards && active === last) {
    first.focus();
    return true;
  }
  return false;
}
