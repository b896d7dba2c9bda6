import { describe, expect, it } from 'vitest';
import { translator } from '../../src/lib/i18n';
import { buttons, icon, issueCount, subLine, tone } from '../../src/tasks/taskView';
import { result, task } from './fixtures';

const en = translator('en');
const issue = (path: string) => ({ path, code: 'corrupt', detail: 'x' });

// status, totals and result → sub-line, icon, tone and buttons.
const CARDS = [
  { name: 'queued', task: task({ status: 'queued' }), sub: 'Waiting', icon: 'package', tone: null, buttons: ['cancel'] },
  { name: 'opening test', task: task({ kind: 'test', status: 'opening' }), sub: 'Reading…', icon: 'shield', tone: null, buttons: ['cancel'] },
  { name: 'password', task: task({ status: 'need_password' }), sub: 'Password needed', icon: 'lock', tone: 'warn', buttons: ['cancel'] },
  {
    name: 'running without total',
    task: task({ status: 'running', total: 0, speed: 2048, eta: 65 }),
    sub: 'Extracting · 2.00 KB/s · 1:05 left',
    icon: 'package', tone: null, buttons: ['cancel'],
  },
  { name: 'running 0.5%', task: task({ status: 'running', done: 5, total: 1000, speed: null }), sub: 'Extracting · 0%', icon: 'package', tone: null, buttons: ['cancel'] },
  { name: 'running 99.9%', task: task({ kind: 'compress', status: 'running', done: 999, total: 1000, speed: 512.4 }), sub: 'Compressing · 99% · 512 B/s', icon: 'archive', tone: null, buttons: ['cancel'] },
  {
    name: 'done clean, trashed on macos',
    platform: 'macos',
    task: task({ status: 'done', trashed: true, result: result({ files: 12, bytes: 3565158, output: '/o' }) }),
    sub: 'Extracted · 12 files · 3.40 MB · archive moved to the Trash',
    icon: 'check', tone: 'ok', buttons: ['reveal', 'remove'],
  },
  {
    name: 'done with issues, can trash, linux',
    task: task({ status: 'done', can_trash: true, result: result({ files: 1, bytes: 1, failed: 3, issues: [issue('a'), issue('')], output: '/o' }) }),
    sub: 'Extracted · 1 file · 1 B',
    icon: 'warning', tone: 'warn', buttons: ['reveal', 'trash', 'remove'],
  },
  { name: 'test done', task: task({ kind: 'test', status: 'done', result: result({ files: 1 }) }), sub: 'No problems found · 1 file', icon: 'check', tone: 'ok', buttons: ['remove'] },
  {
    name: 'compress done',
    task: task({ kind: 'compress', status: 'done', result: result({ bytes: 2048, bytes_out: 1024, output: '/a.zip' }) }),
    sub: 'Compressed · 2.00 KB → 1.00 KB', icon: 'check', tone: 'ok', buttons: ['reveal', 'remove'],
  },
  { name: 'failed no_space', task: task({ status: 'failed', error: { code: 'no_space', detail: 'disk' } }), sub: 'Not enough disk space', icon: 'warning', tone: 'danger', buttons: ['retry', 'other_folder', 'remove'] },
  { name: 'failed corrupt', task: task({ status: 'failed', error: { code: 'corrupt', detail: '' } }), sub: 'The archive is damaged or incomplete', icon: 'warning', tone: 'danger', buttons: ['retry', 'remove'] },
  { name: 'failed without error', task: task({ status: 'failed' }), sub: 'Something went wrong', icon: 'warning', tone: 'danger', buttons: ['retry', 'remove'] },
  { name: 'cancelled', task: task({ status: 'cancelled' }), sub: 'Cancelled', icon: 'package', tone: null, buttons: ['retry', 'remove'] },
];

describe('task card', () => {
  it.each(CARDS)('$name', (card) => {
    expect(subLine(card.task, en, card.platform ?? 'linux')).toBe(card.sub);
    expect(icon(card.task)).toBe(card.icon);
    expect(tone(card.task)).toBe(card.tone);
    expect(buttons(card.task)).toEqual(card.buttons);
  });

  it('counts issues as the larger of failures and listed issues', () => {
    expect(issueCount(task({ result: result({ failed: 3, issues: [issue('a'), issue('b')] }) }))).toBe(3);
    expect(issueCount(task({ result: result({ failed: 0, issues: [issue('a')] }) }))).toBe(1);
    expect(issueCount(task())).toBe(0);
  });

  it('uses the Linux Trash wording on linux', () => {
    const trashed = task({ status: 'done', trashed: true, result: result({ files: 2, bytes: 0 }) });
    expect(subLine(trashed, translator('zh'), 'linux')).toBe('已解压 · 2 个文件 · 0 B · 压缩包已移到回收站');
  });
});
