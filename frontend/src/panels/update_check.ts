// Asks the native side whether a newer release exists, and offers it.
import { dialog, opener } from '@bridge';
import { commands, type UpdateInfo } from '../commands';

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

// The manifest comes from the network: a release is offered for download only
// over https, so nobody on the way can swap the file a user then installs.
export function isSecureReleaseUrl(url: string): boolean {
  try {
    return new URL(url).protocol === 'https:';
  } catch {
    return false;
  }
}

export const INSECURE_RELEASE_TEXT = 'An update is available, but its download address is not https — it was not offered.';

// The address as the page checks, shows and opens it: the parsed form, so
// that what was judged https is exactly what reaches the opener (a manifest's
// " https://…" is the address "https://…"). One that does not parse stays,
// to be refused as not https.
function releaseAddress(url: string): string {
  try {
    return new URL(url).href;
  } catch {
    return url;
  }
}

export async function checkForUpdate(): Promise<UpdateInfo> {
  const info = await commands.updateCheck();
  return typeof info.url === 'string' ? { ...info, url: releaseAddress(info.url) } : info;
}

export interface UpdaterOps {
  check(): Promise<UpdateInfo>;
  confirmUpdate(info: UpdateInfo): Promise<boolean>;
  open(url: string): Promise<unknown>;
}

export interface AppUpdater {
  checkNow(): Promise<void>;
  stop(): void;
}

export function createAppUpdater(ops: UpdaterOps, intervalMs = UPDATE_CHECK_INTERVAL_MS): AppUpdater {
  const dismissed = new Set<string>();
  let busy = false;
  const checkNow = async () => {
    if (busy) return;
    let info: UpdateInfo;
    try {
      info = await ops.check();
    } catch {
      return;
    }
    if (!info.available || dismissed.has(info.latest) || !isSecureReleaseUrl(info.url)) return;
    busy = true;
    try {
      if (await ops.confirmUpdate(info)) await ops.open(info.url);
      else dismissed.add(info.latest);
    } catch {
      // The next tick asks again.
    } finally {
      busy = false;
    }
  };
  const timer = setInterval(() => void checkNow(), intervalMs);
  return { checkNow, stop: () => clearInterval(timer) };
}

export function installAppUpdater(): AppUpdater {
  const updater = createAppUpdater({
    check: checkForUpdate,
    confirmUpdate: (info) =>
      dialog.confirm(
        `Quarn v${info.latest} is available — you're on v${info.current}. Download the new version now? (Install it by opening the downloaded file.)`,
        { title: 'Update available', kind: 'info', okLabel: 'Download', cancelLabel: 'Later' },
      ),
    open: (url) => opener.openUrl(url),
  });
  void updater.checkNow();
  return updater;
}
