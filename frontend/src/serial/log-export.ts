// The text of an exported communication log: one line per entry, "time [TAG] text", joined
// by CR LF.

import type { LogEntry } from "./log-entry";

/** The kind tag of an exported line. */
export function exportTag(kind: string): string {
  return kind === "rxtext" ? "RX" : kind.toUpperCase();
}

export function exportText(entries: Iterable<LogEntry>): string {
  const lines: string[] = [];
  for (const e of entries) lines.push(`${e.Time} [${exportTag(e.Kind)}] ${e.Text}`);
  return lines.join("\r\n");
}
