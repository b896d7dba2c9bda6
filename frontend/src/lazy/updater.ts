// The page's client of the shell's updater: check, download-and-install with progress, restart.
// Loaded only when an update check or install is asked for.
import { bridge } from '../bridge/bridge';
import { listen } from '../bridge/events';
import type { InstallEvent } from '../bridge/types';

export type { InstallEvent };

export interface Update {
  version: string;
  /** Downloads, verifies and installs the update, reporting the start and every chunk received. */
  downloadAndInstall(onEvent: (event: InstallEvent) => void): Promise<void>;
}

/** The update on offer, or null when this is the latest version. */
export async function checkForUpdate(): Promise<Update | null> {
  const found = await bridge().operate<{ version: string } | null>('updater_check', {});
  if (found === null) return null;
  return {
    version: found.version,
    async downloadAndInstall(onEvent) {
      const unlisten = await listen('update_progress', onEvent);
      try {
        await bridge().operate('updater_install', { version: found.version });
      } finally {
        unlisten();
      }
    },
  };
}

/** Ends the program and starts the installed version. */
export function relaunch(): Promise<unknown> {
  return bridge().operate('process_restart', {});
}
