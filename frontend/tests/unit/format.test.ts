import { afterEach, describe, expect, it, vi } from 'vitest';
import { baseName, formatDate, formatDuration, formatSize, formatSpeed, pad2 } from '../../src/lib/format';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [10240, '10.0 KB'],
    [102400, '100 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.00 MB'],
    [1099511627776, '1.00 TB'],
    [5 * 1024 ** 5, '5120 TB'],
    [1024 * 1.005, '1.01 KB'],
  ])('%d → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('formatSpeed', () => {
  it.each([
    [512.4, '512 B/s'],
    [0.6, '1 B/s'],
    [2048, '2.00 KB/s'],
  ])('%d → %s', (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    [-5, '0:00'],
    [0, '0:00'],
    [59.4, '0:59'],
    [59.5, '1:00'],
    [65, '1:05'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3661, '1:01:01'],
    [360000, '100:00:00'],
  ])('%d → %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('formatDate', () => {
  const original = process.env.TZ;
  afterEach(() => {
    process.env.TZ = original;
    vi.unstubAllEnvs();
  });

  it.each([
    ['UTC', 0, '1970-01-01 00:00'],
    ['Asia/Shanghai', 0, '1970-01-01 08:00'],
    ['UTC', 1709622540, '2024-03-05 07:09'],
    ['Asia/Shanghai', 1709622540, '2024-03-05 15:09'],
  ])('in %s, %d → %s', (zone, seconds, text) => {
    process.env.TZ = zone;
    expect(formatDate(seconds)).toBe(text);
  });

  it('gives nothing for no date', () => {
    expect(formatDate(null)).toBe('');
  });
});

describe('baseName and pad2', () => {
  it.each([
    ['/a/b.zip', 'b.zip'],
    ['C:\\x\\y.7z', 'y.7z'],
    ['plain', 'plain'],
    ['/a/', ''],
    ['a\\b/c', 'c'],
  ])('%s → %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it('pads to two digits', () => {
    expect([pad2(0), pad2(7), pad2(12), pad2(123)]).toEqual(['00', '07', '12', '123']);
  });
});
