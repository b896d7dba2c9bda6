// The page's client of the shell's updater: loaded only when an update check or install is asked for.
import { bridge } from '../bridge/bridge';

export interface UpdateInfo {
  version: string;
}

/** The update on offer, or null when this is the latest version. */
export async function checkForUpdate(): Promise<UpdateInfo | null> {
  return bridge().operate<UpdateInfo | null>('updater_check', {});
}
