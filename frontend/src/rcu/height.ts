// The height splitter's arithmetic: how tall the top row (network settings and hosts) is.

export const kMinTopPx = 180;
export const kMaxSavedTopPx = 5000;
export const kCollapsedTopPx = 54;
export const kSplitterPx = 12;
export const kMinFunctionsPx = 300;
/** Room kept below the top row: the splitter and the function area's minimum. */
export const kBelowTopPx = 312;
export const kKeyStepPx = 10;

/** The available height A: the left column's, else the window's less 64, else 850. */
export function availableHeight(column: number, windowHeight: number): number {
  if (column > 0) return column;
  if (windowHeight > 0) return windowHeight - 64;
  return 850;
}

/** The wanted height; on the controls tab its own height, else a lower default. */
export function wantedHeight(topHeight: number, controlTopHeight: number | null, controlsTab: boolean, available: number): number {
  if (!controlsTab) return topHeight;
  if (controlTopHeight !== null) return controlTopHeight;
  return Math.min(topHeight, available < 750 ? 180 : 240);
}

/** The applied height: the wanted one kept between 180 and what leaves the function area its room. */
export function appliedHeight(wanted: number, available: number): number {
  return Math.round(Math.min(Math.max(wanted, kMinTopPx), Math.max(kMinTopPx, available - kBelowTopPx)));
}

/** grid-template-rows of the left column. */
export function columnRows(applied: number, hostsCollapsed: boolean): string {
  return `${hostsCollapsed ? kCollapsedTopPx : applied}px ${kSplitterPx}px minmax(${kMinFunctionsPx}px, 1fr)`;
}

/** A saved top height: clamped to 180 … 5000, the default when missing or not a number. */
export function savedTopHeight(value: unknown, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(Math.max(value, kMinTopPx), kMaxSavedTopPx);
}
