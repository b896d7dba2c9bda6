// The archive's password, hidden unless shown, with the warning for a ZIP password it cannot keep.
// Rendered (and keeping whether the password is shown) only while the format offers a password.
import { Eye, EyeOff } from 'lucide-react';
import { useState } from 'react';
import { useApp } from '../../app/AppContext';

export interface PasswordFieldProps {
  offered: boolean;
  password: string;
  /** The password cannot be written to a ZIP archive as it is. */
  refused: boolean;
  onPassword: (password: string) => void;
}

export function PasswordField({ offered, password, refused, onPassword }: PasswordFieldProps) {
  const { t } = useApp();
  const [showPassword, setShowPassword] = useState(false);
  if (!offered) return null;
  return (
    <div className="field">
      <label className="label" htmlFor="compress-password">
        {t('compress.password')}
      </label>
      <div className="input-wrap">
        <input
          id="compress-password"
          className="input"
          type={showPassword ? 'text' : 'password'}
          autoComplete="new-password"
          spellCheck={false}
          value={password}
          onChange={(event) => onPassword(event.target.value)}
        />
        <button
          type="button"
          className="icon-btn small inside"
          aria-label={t('password.show')}
          title={t('password.show')}
          aria-pressed={showPassword}
          onClick={() => setShowPassword(!showPassword)}
        >
          {showPassword ? <EyeOff size={16} /> : <Eye size={16} />}
        </button>
      </div>
      {refused && <div className="error-text">{t('compress.zip_ascii')}</div>}
    </div>
  );
}
