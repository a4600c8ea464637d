// Number texts of the read-out and upgrade views.

/** An integer with "," between groups of three digits (12,345). */
export function thousands(n: number): string {
  return Math.trunc(n).toLocaleString("en-US");
}

/** A duration in milliseconds as seconds with one decimal and " 秒" ("12.3 秒"). */
export function secondsText(ms: number): string {
  return `${(Math.max(0, ms) / 1000).toFixed(1)} 秒`;
}
