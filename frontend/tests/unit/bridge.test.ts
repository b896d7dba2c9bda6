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
});
