import { Eye, EyeOff } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useApp } from '../app/AppContext';
import { Dialog } from '../frame/Dialog';

export interface PasswordDialogProps {
  name: string;
  wrong: boolean;
  onSubmit: (password: string) => void;
  onCancel: () => void;
}

export function PasswordDialog({ name, wrong, onSubmit, onCancel }: PasswordDialogProps) {
  const { t } = useApp();
  const [text, setText] = useState('');
  const [shown, setShown] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  // Focus on opening and after every wrong answer, so the user types again at once.
  useEffect(() => {
    field.current?.focus();
  }, [wrong]);

  return (
    <Dialog title={t('password.title')} onClose={onCancel} dismissable={false}>
      <form
        className="form"
        onSubmit={(event) => {
          event.preventDefault();
          if (text === '') return;
          const typed = text;
          setText('');
          onSubmit(typed);
        }}
      >
        <p className="muted">{t('password.body', { name })}</p>
        <div className="input-wrap">
          <input
            ref={field}
            className="input"
            type={shown ? 'text' : 'password'}
            placeholder={t('password.placeholder')}
            aria-label={t('password.placeholder')}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            value={text}
            onChange={(event) => setText(event.target.value)}
          />
          <button
            type="button"
            className="icon-btn small inside"
            aria-label={t('password.show')}
            title={t('password.show')}
            aria-pressed={shown}
            onClick={() => setShown(!shown)}
          >
            {shown ? <EyeOff size={16} /> : <Eye size={16} />}
          </button>
        </div>
        {wrong && <div className="error-text">{t('password.wrong')}</div>}
        <div className="dialog-foot flush">
          <button type="button" className="btn" onClick={onCancel}>
            {t('action.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={text === ''}>
            {t('password.continue')}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
