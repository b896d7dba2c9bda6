import { describe, expect, it } from 'vitest';
import { errorText, platformKey, resolveLanguage, translator } from '../../src/lib/i18n';
import { texts } from '../../src/lib/texts';

const en = translator('en');
const zh = translator('zh');

// Values the native side sends, each of which builds a key.
const BUILT_KEYS = [
  ...['extract', 'test', 'compress'].map((k) => `status.running.${k}`),
  ...['extract', 'test', 'compress'].map((k) => `status.done.${k}`),
  ...['store', 'fast', 'normal', 'best'].map((l) => `level.${l}`),
  ...['auto', 'light', 'dark'].map((t) => `settings.theme.${t}`),
  ...['smart', 'always', 'never'].map((f) => `settings.folder.${f}.hint`),
  ...['status.trashed', 'task.reveal', 'task.trash', 'settings.reveal', 'settings.trash'].flatMap((b) =>
    ['macos', 'windows', 'linux'].map((p) => platformKey(b, p)),
  ),
];

const SAMPLE = { n: 3, files: 2, size: '1.00 KB', from: '1 B', to: '2 B', time: '0:05', name: 'a.zip', version: '1.2', pct: 40 };

describe('text table', () => {
  it('has the same keys in both languages', () => {
    expect(Object.keys(texts.zh).sort()).toEqual(Object.keys(texts.en).sort());
  });

  it.each(BUILT_KEYS)('has %s in both languages', (key) => {
    expect(en(key, SAMPLE)).not.toBe('');
    expect(zh(key, SAMPLE)).not.toBe('');
  });

  it('leaves no brace in any filled text', () => {
    for (const lang of ['en', 'zh'] as const) {
      const t = translator(lang);
      for (const key of Object.keys(texts[lang])) expect(t(key, SAMPLE), `${lang} ${key}`).not.toMatch(/[{}]|undefined/);
    }
  });

  it('gives nothing for a missing key', () => {
    expect(en('no.such.key')).toBe('');
  });

  it.each([
    ['drag.count', { n: 1 }, '1 item'],
    ['drag.count', { n: 0 }, '0 items'],
    ['drag.count', { n: 2 }, '2 items'],
    ['drag.count', { n: '1' }, '1 item'],
    ['task.issues', { n: 1 }, '1 issue'],
    ['task.issues', { n: 5 }, '5 issues'],
    ['status.done.test', { files: 1 }, 'No problems found · 1 file'],
    ['status.done.extract', { files: 2, size: '3 B' }, 'Extracted · 2 files · 3 B'],
    ['browse.summary', { n: 1, size: '0 B' }, '1 item · 0 B'],
    ['password.body', { name: 'x.7z' }, '“x.7z” is encrypted.'],
  ])('English %s %o reads %s', (key, params, expected) => {
    expect(en(key, params)).toBe(expected);
  });

  it('has one Chinese form for counts', () => {
    expect(zh('drag.count', { n: 1 })).toBe('1 项');
    expect(zh('task.issues', { n: 2 })).toBe('2 个问题');
  });

  it('words the Linux pairs for the Trash and the file manager', () => {
    expect(en(platformKey('task.reveal', 'linux'))).toBe('Show in the file manager');
    expect(zh(platformKey('task.reveal', 'linux'))).toBe('在文件管理器中显示');
    expect(en(platformKey('settings.reveal', 'linux'))).toBe('Show the result in the file manager when done');
    expect(zh(platformKey('settings.reveal', 'linux'))).toBe('完成后在文件管理器中显示');
    expect(zh(platformKey('status.trashed', 'linux'))).toContain('回收站');
    expect(en(platformKey('task.trash', 'macos'))).toBe('Move the archive to the Trash');
    expect(en(platformKey('task.trash', 'windows'))).toBe('Move the archive to the Recycle Bin');
  });

  it('credits what reads RAR archives here: our own decoders, no borrowed library', () => {
    for (const t of [en, zh]) {
      expect(t('about.unrar')).toContain('Ravelbox');
      expect(t('about.unrar')).not.toContain('libarchive');
      expect(t('about.unrar')).not.toContain('unarr');
    }
  });
});

describe('errorText', () => {
  it.each([
    ['no_space', 'Not enough disk space', '磁盘空间不足'],
    ['nothing_selected', 'Nothing is selected', '没有选择任何项目'],
    ['made_up', 'Something went wrong', '出错了'],
    ['', 'Something went wrong', '出错了'],
  ])('%s', (code, english, chinese) => {
    expect(errorText(en, code)).toBe(english);
    expect(errorText(zh, code)).toBe(chinese);
  });
});

describe('resolveLanguage', () => {
  it.each([
    ['auto', 'zh-CN', 'en-US', 'zh'],
    ['auto', 'zh-Hant-TW', 'en-US', 'zh'],
    ['auto', 'ZH', 'en-US', 'zh'],
    ['auto', 'zh_CN', 'en-US', 'zh'],
    ['auto', '', 'en-GB', 'en'],
    ['auto', '', 'zh-TW', 'zh'],
    ['auto', 'ja', 'zh-CN', 'en'],
    ['en', 'zh-CN', 'zh-CN', 'en'],
    ['zh', 'en-US', 'en-US', 'zh'],
  ])('setting %s, locale %s, view %s → %s', (setting, locale, view, expected) => {
    expect(resolveLanguage(setting, locale, view)).toBe(expected);
  });
});
