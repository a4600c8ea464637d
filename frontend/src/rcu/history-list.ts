// Which saved read-outs the history dialog lists for the selected host.

import type { RCUHistoryFile } from "../backend-api";

/** A MAC as the history files name it: without ":" and in upper case. */
export function macKey(mac: string): string {
  return mac.replace(/:/g, "").toUpperCase();
}

/**
 * The files listed: all of them when `showAll` is ticked or the host has no MAC, else those
 * whose name begins with the host's MAC; `mergeAll` tells whether the "查看全部历史文件"
 * button goes first (more than one file listed).
 */
export function historyListing(files: readonly RCUHistoryFile[], hostMac: string, showAll: boolean): { files: RCUHistoryFile[]; mergeAll: boolean } {
  const key = macKey(hostMac);
  const listed = files.filter((f) => showAll || key === "" || f.MAC.toUpperCase() === key);
  return { files: listed, mergeAll: listed.length > 1 };
}
