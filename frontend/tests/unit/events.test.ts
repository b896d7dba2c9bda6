import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, it } from 'vitest';
import { PAGE_EVENT_NAMES } from '../../src/bridge/events';

// The program names its events from src/ui/page_events.h; an event the page does not list would
// never reach a listener, and one the program never sends would wait for nothing.
it('lists the same event names as the program', () => {
  const header = readFileSync(resolve(__dirname, '../../../src/ui/page_events.h'), 'utf8');
  const native = [...header.matchAll(/inline constexpr std::string_view k\w+ = "([a-z_]+)";/g)].map((m) => m[1]);
  expect(native.length).toBeGreaterThan(0);
  expect([...native].sort()).toEqual([...PAGE_EVENT_NAMES].sort());
});
