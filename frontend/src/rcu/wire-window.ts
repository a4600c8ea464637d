// The communication pane's window over its visible entries: at most 500 lines drawn, ending
// `offset` entries before the newest; the wheel at an edge moves the window by 250 entries.

export const kDrawnLines = 500;
export const kPageStep = 250;
/** How close to an edge the wheel pages, px. */
export const kEdgePx = 40;

export interface WireWindow {
  /** The offset, clamped to 0 … count − 1. */
  offset: number;
  /** Drawn entries [start, end) of the visible ones. */
  start: number;
  end: number;
}

export function wireWindow(count: number, offset: number): WireWindow {
  const o = Math.max(0, Math.min(offset, count - 1));
  const end = count - o;
  return { offset: o, start: Math.max(0, end - kDrawnLines), end };
}

/** The offset after a wheel up near the top: 250 back while more than 500 entries end the window; null for no move. */
export function pageBack(count: number, offset: number): number | null {
  if (count - offset <= kDrawnLines) return null;
  return Math.min(offset + kPageStep, count - 1);
}

/** The offset after a wheel down near the bottom: 250 forward, not below 0; null for no move. */
export function pageForward(offset: number): number | null {
  return offset > 0 ? Math.max(0, offset - kPageStep) : null;
}

/** One drawn line: time, "[KIND] " and the text. */
export function wireLine(e: { Time: string; Kind: string; Text: string }): string {
  return `${e.Time} [${e.Kind.toUpperCase()}] ${e.Text}`;
}

/** The retention line: cache size in MiB, entries and, when some left, how many. */
export function retentionLine(bytes: number, entries: number, removed: number): string {
  const base = `${(bytes / (1024 * 1024)).toFixed(1)}/20 MB · ${entries} 条`;
  return removed > 0 ? `${base} · 已移除 ${removed} 条` : base;
}
