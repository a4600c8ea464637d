// The host list's order, filter and cells, and the selection that follows a new host list.

import type { RCUHost } from "../backend-api";

export const kMissing = "未提供";

/** Compares texts with digit runs ordered by their value ("192.168.1.9" before "192.168.1.10"). */
export function compareNatural(a: string, b: string): number {
  const runs = /(\d+)|(\D+)/g;
  const pa = a.match(runs) ?? [];
  const pb = b.match(runs) ?? [];
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const x = pa[i]!;
    const y = pb[i]!;
    const xd = /^\d/.test(x);
    const yd = /^\d/.test(y);
    if (xd && yd) {
      // By value without converting: strip leading zeros, then the longer run is larger.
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

/** Hosts by IP (digit runs by value), then port, then ID. */
export function compareHosts(a: RCUHost, b: RCUHost): number {
  return compareNatural(a.IP, b.IP) || a.Port - b.Port || (a.ID < b.ID ? -1 : a.ID > b.ID ? 1 : 0);
}

/** Hosts whose whole JSON text contains `filter`, ignoring case; all for an empty filter. */
export function filterHosts(hosts: readonly RCUHost[], filter: string): RCUHost[] {
  const needle = filter.toLowerCase();
  if (needle === "") return [...hosts];
  return hosts.filter((h) => JSON.stringify(h).toLowerCase().includes(needle));
}

/** The shown rows: filtered, then sorted. */
export function hostRows(hosts: readonly RCUHost[], filter: string): RCUHost[] {
  return filterHosts(hosts, filter).sort(compareHosts);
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
