// Choosing the language and looking texts up in it.
import { type Language, type Params, texts } from './texts';

export type Translate = (key: string, params?: Params) => string;

/** "zh" for any Chinese locale, else "en"; "auto" follows the system's locale, then the web view's. */
export function resolveLanguage(setting: string, locale: string, viewLanguage: string = navigator.language): Language {
  if (setting !== 'auto') return setting === 'zh' ? 'zh' : 'en';
  const source = locale !== '' ? locale : viewLanguage;
  return source.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

/** The lookup for one language. A key that is missing gives the empty text, so nothing is shown. */
export function translator(language: Language): Translate {
  const table = texts[language];
  return (key, params = {}) => {
    const entry = table[key];
    if (entry === undefined) return '';
    return typeof entry === 'string' ? entry : entry(params);
  };
}

/** The text of an error code, or the general one when the code has none of its own. */
export function errorText(t: Translate, code: string): string {
  const key = `error.${code}`;
  return key in texts.en ? t(key) : t('error.other');
}

/** The key of a text that differs by platform: ".mac" on macOS, ".linux" on Linux, else ".win". */
export function platformKey(base: string, platform: string): string {
  if (platform === 'macos') return `${base}.mac`;
  if (platform === 'linux') return `${base}.linux`;
  return `${base}.win`;
}
