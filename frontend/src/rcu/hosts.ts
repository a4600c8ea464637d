// The host list's order, filter and cells, and the selection that follows a new host list.

import type { RCUHost } from "../backend-api";

export const kMissing = "未提供";

/** A text cut into runs of digits and runs of other characters. */
function runs(text: string): string[] {
  return text.match(/\d+|\D+/g) ?? [];
}

function isDigit(run: string): boolean {
  const c = run.charCodeAt(0);
  return c >= 48 && c <= 57;
}

function compareRuns(pa: readonly string[], pb: readonly string[]): number {
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const x = pa[i]!;
    const y = pb[i]!;
    if (isDigit(x) && isDigit(y)) {
      // By value without converting (runs may exceed a double): without leading zeros the
      // longer run is larger; equal values order the shorter text first.
      const xv = x.replace(/^0+(?=\d)/, "");
      const yv = y.replace(/^0+(?=\d)/, "");
      if (xv.length !== yv.length) return xv.length - yv.length;
      if (xv !== yv) return xv < yv ? -1 : 1;
      if (x.length !== y.length) return x.length - y.length;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  return pa.length - pb.length;
}

/** Compares texts with digit runs ordered by their value ("192.168.1.9" before "192.168.1.10"). */
export function compareNatural(a: string, b: string): number {
  return compareRuns(runs(a), runs(b));
}

/** The shown rows: hosts whose whole JSON text contains `filter` (ignoring case), sorted by IP
 *  (digit runs by value), then port, then ID. Each host's runs and text are computed once. */
export function hostRows(hosts: readonly RCUHost[], filter: string): RCUHost[] {
  const needle = filter.toLowerCase();
  const kept = needle === "" ? hosts : hosts.filter((h) => JSON.stringify(h).toLowerCase().includes(needle));
  return kept
    .map((h) => ({ h, ip: runs(h.IP) }))
    .sort((a, b) => compareRuns(a.ip, b.ip) || a.h.Port - b.h.Port || (a.h.ID < b.h.ID ? -1 : a.h.ID > b.h.ID ? 1 : 0))
    .map((d) => d.h);
}

function orMissing(value: string | undefined): string {
  return value === undefined || value === "" ? kMissing : value;
}

/** The cells of a host row: status, room, IP, app version, protocol, port, MAC. */
export function hostCells(h: RCUHost): string[] {
  return [
    h.Online ? "● 在线" : "○ 离线",
    orMissing(h.Info?.["房号"]),
    orMissing(h.IP),
    orMissing(h.Info?.["APP 版本"]),
    orMissing(h.Protocol),
    orMissing(h.Port === undefined ? "" : String(h.Port)),
    orMissing(h.MAC),
  ];
}

/** The count line: "N 台 · 在线 M 台". */
export function hostCount(hosts: readonly RCUHost[]): string {
  return `${hosts.length} 台 · 在线 ${hosts.filter((h) => h.Online).length} 台`;
}

/**
 * The selected host after a new host list: kept while listed or while a task runs; otherwise
 * the first host of the received list (not of the sorted display), or none.
 */
export function selectionAfter(hosts: readonly RCUHost[], selected: string, taskRunning: boolean): string {
  if (taskRunning || hosts.some((h) => h.ID === selected)) return selected;
  return hosts[0]?.ID ?? "";
}
