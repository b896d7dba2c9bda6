import { createContext, useContext } from 'react';
import type { Settings } from '../bridge/types';
import type { Translate } from '../lib/i18n';
import type { Language } from '../lib/texts';

export interface AppContextValue {
  t: Translate;
  lang: Language;
  platform: string;
  settings: Settings;
}

export const AppContext = createContext<AppContextValue | null>(null);

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (value === null) throw new Error('AppContext is missing');
  return value;
}
