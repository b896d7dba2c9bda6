import { afterEach, describe, expect, it } from 'vitest';
import { nativeBridge } from '../../src/bridge/bridge';

// The web view's message handler, answering each message as `answer` says.
function handler(answer: (message: { command: string; reply: number }) => Promise<unknown>) {
  const messages: Array<{ command: string; reply: number }> = [];
  window.webkit = {
    messageHandlers: {
      ravelbox: {
        postMessage: (message: unknown) => {
          messages.push(message as { command: string; reply: number });
          return answer(message as { command: string; reply: number });
        },
      },
    },
  };
  return messages;
}

describe('the native bridge', () => {
  afterEach(() => {
    delete window.webkit;
    delete window.__ravelboxReply;
  });

  it('takes a reply as text, or as a script call before or after the message is answered', async () => {
    const bridge = nativeBridge();
    const sent = '{"sent":"script"}';
    const messages = handler(async (message) => {
      if (message.command === 'plain') return '{"ok":[1,2]}';
      if (message.command === 'before') {
        window.__ravelboxReply!([message.reply, { ok: 'first' }]);
        return sent;
      }
      setTimeout(() => window.__ravelboxReply!([message.reply, { err: { code: 'not_found', detail: 'gone' } }]), 5);
      return sent;
    });
    expect(await bridge.invoke('plain', {})).toEqual([1, 2]);
    expect(await bridge.invoke('before', { a: 1 })).toBe('first');
    await expect(bridge.invoke('after', {})).rejects.toEqual({ code: 'not_found', detail: 'gone' });
    // Every message offers its own number, beside the command and its arguments.
    expect(messages.map((m) => m.reply)).toEqual([1, 2, 3].map((n) => n + messages[0].reply - 1));
    expect(messages[1]).toEqual({ command: 'before', args: { a: 1 }, reply: messages[1].reply });
    // A script reply for a number nobody waits for is dropped.
    expect(() => window.__ravelboxReply!([10 ** 9, { ok: 1 }])).not.toThrow();
  });

  it('rebuilds a listing sent in columns into the same objects, key for key, as the plain reply', async () => {
    const bridge = nativeBridge();
    const head = { path: '/a/b.zip', name: 'b.zip', format: 'ZIP', size: 9, encoding: 'GBK', encrypted: true, damaged: 'cut' };
    const entries = [
      { index: 0, path: 'd', kind: 'dir', size: 0, mtime: null, encrypted: false },
      { index: 1, path: 'd/\u4e2d "q".txt', kind: 'file', size: 2 ** 40, mtime: -5, encrypted: true },
      { index: 2, path: 'd/x', kind: 'symlink', size: 1, mtime: 0, encrypted: false },
      { index: 3, path: 'h', kind: 'hardlink', size: 3, mtime: 1700000000, encrypted: false },
      { index: 4, path: '', kind: 'other', size: 4, mtime: null, encrypted: true },
    ];
    // Each folder once and a step to it per entry, the names after it less what each shares with
    // the name before it in its folder; each time less the last time before it.
    const columns = {
      ...head,
      index: null as number[] | null,
      folders: ['', 'd/'],
      folderSteps: [0, 1, 0, -1, 0],
      names: ['d', '\u4e2d "q".txt', 'x', 'h', ''],
      shared: [0, 0, 0, 0, 0],
      kinds: 'dfsho',
      sizes: entries.map((e) => e.size),
      mtimeSteps: [null, -5, 5, 1700000000, null],
      locked: '01001',
    };
    const listed = (order: number[]) => ({ ...head, entries: entries.map((e, i) => ({ ...e, index: order[i] })) });
    let packed: unknown = columns;
    handler(async (message) => {
      window.__ravelboxReply!([message.reply, { ok: packed }, 'listing']);
      return '{"sent":"script"}';
    });
    expect(JSON.stringify(await bridge.invoke('browse_open', {}))).toBe(JSON.stringify(listed([0, 1, 2, 3, 4])));
    packed = { ...columns, index: [7, 3, 9, 0, 2 ** 53] };
    expect(JSON.stringify(await bridge.invoke('browse_open', {}))).toBe(JSON.stringify(listed([7, 3, 9, 0, 2 ** 53])));
    // Times sent as they are (when one lies too far out for steps to stay exact).
    const absolute: Record<string, unknown> = { ...columns, mtimes: entries.map((e) => e.mtime) };
    delete absolute.mtimeSteps;
    packed = absolute;
    expect(JSON.stringify(await bridge.invoke('browse_open', {}))).toBe(JSON.stringify(listed([0, 1, 2, 3, 4])));
    // Columns of different lengths, or a step to a folder there is not, are no listing: the call
    // fails instead of showing a wrong one.
    for (const broken of [{ locked: '0100' }, { folderSteps: [0, 1, 0, -1] }, { folderSteps: [0, 2, 0, -1, 0] },
      { folderSteps: [0, 1, 0, -2, 0] }, { mtimeSteps: undefined }, { names: undefined }, { shared: [0, 0] }]) {
      packed = { ...columns, ...broken };
      await expect(bridge.invoke('browse_open', {})).rejects.toBe('malformed reply from the native side');
    }
  });
});
