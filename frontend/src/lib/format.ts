// Byte counts, durations, dates and paths as the page writes them.

const UNITS = ['KB', 'MB', 'GB', 'TB'];

/** Whole bytes below 1024, else KB to TB in steps of 1024 with 3 significant figures. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  return `${roundHalfUp(value, decimals)} ${UNITS[unit]}`;
}

/** A speed in bytes per second; below 1 KB/s written in whole bytes. */
export function formatSpeed(bytesPerSecond: number): string {
  const value = bytesPerSecond < 1024 ? Math.round(bytesPerSecond) : bytesPerSecond;
  return `${formatSize(value)}/s`;
}

function roundHalfUp(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  // The small nudge keeps values such as 1.005 from rounding down through binary representation.
  const rounded = Math.floor(value * scale + 0.5 + 1e-9) / scale;
  return rounded.toFixed(decimals);
}

export function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** m:ss, or h:mm:ss from one hour on; negative durations are 0:00. */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds + 0.5));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const rest = s % 60;
  return hours > 0 ? `${hours}:${pad2(minutes)}:${pad2(rest)}` : `${minutes}:${pad2(rest)}`;
}

/** YYYY-MM-DD HH:MM in local time; null gives the empty text. */
export function formatDate(unixSeconds: number | null): string {
  if (unixSeconds === null) return '';
  const d = new Date(unixSeconds * 1000);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** The text after the last "/" or "\"; the whole path when it holds neither. */
export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.slice(cut + 1);
}
