// The native bridge reading replies: carried by the message, or named by it and fetched once.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nativeBridge } from '../../src/bridge/bridge';

function answer(raw: unknown) {
  const postMessage = vi.fn(() => Promise.resolve(raw));
  window.webkit = { messageHandlers: { ravelbox: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
});

describe('nativeBridge', () => {
  it('takes a reply the message carries', async () => {
    answer('{"ok":{"a":[1,"x"]}}');
    await expect(nativeBridge().invoke('browse_open', {})).resolves.toEqual({ a: [1, 'x'] });
    answer('{"err":{"code":"not_found","detail":"gone"}}');
    await expect(nativeBridge().invoke('browse_open', {})).rejects.toEqual({ code: 'not_found', detail: 'gone' });
  });

  it('fetches a reply the message only names, from the page\'s own scheme', async () => {
    const fetched = vi.fn(() => Promise.resolve(new Response('{"ok":{"entries":[{"path":"a\\"b"}]}}')));
    vi.stubGlobal('fetch', fetched);
    answer('{"fetch":"token-1"}');
    await expect(nativeBridge().invoke('browse_open', {})).resolves.toEqual({ entries: [{ path: 'a"b' }] });
    expect(fetched).toHaveBeenCalledWith('/reply/token-1');

    vi.stubGlobal('fetch', vi.fn(() => Promise.resolve(new Response('{"err":{"code":"other","detail":"x"}}'))));
    await expect(nativeBridge().invoke('browse_open', {})).rejects.toEqual({ code: 'other', detail: 'x' });

    vi.stubGlobal('fetch', vi.fn(() => Promise.resolve(new Response('', { status: 404 }))));
    await expect(nativeBridge().invoke('browse_open', {})).rejects.toBe('the reply could not be read');
  });
});
