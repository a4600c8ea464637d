// Column arithmetic of the serial workspace: the grid columns for the panes shown, the
// splitter between the settings sidebar and the upgrade pane, and the window-edge rule that
// lets a drag of the window's left edge widen the firmware column.

export interface Panels {
  settings: boolean;
  devices: boolean;
  communication: boolean;
}

export interface Widths {
  /** Settings sidebar, px. */
  settings: number;
  /** Upgrade pane ("devices"), px, as stored. */
  devices: number;
}

export const kDefaultWidths: Widths = { settings: 300, devices: 550 };
export const kMinSettingsPx = 260;
export const kMinUpgradePx = 360;
export const kMinCommunicationPx = 300;
export const kGapPx = 6;
export const kSplitterPx = 4;
export const kWorkspacePaddingPx = 12;
export const kSplitterStepPx = 10;

/**
 * How narrow each pane may get when the window is too small for the widths the user chose
 * (down to the window's minimum of 780 px, all three panes fit side by side at these).
 */
export const kCompactPx = { settings: 220, devices: 280, communication: 240 } as const;

export interface ColumnLayout {
  /** grid-template-columns, one entry per column shown (a flexible one when no pane is shown). */
  columns: string[];
  split: boolean;
}

/** The room for the pane columns in W: W less the gaps and the splitter. */
function columnRoom(W: number, panels: Panels): number {
  const count = Number(panels.settings) + Number(panels.devices) + Number(panels.communication);
  const split = panels.settings && panels.devices;
  return W - Math.max(0, count + (split ? 1 : 0) - 1) * kGapPx - (split ? kSplitterPx : 0);
}

/**
 * The widths the fixed columns get in W. The stored widths when they leave the flexible column
 * (the communication pane, else the upgrade pane) its minimum; otherwise the upgrade pane, then
 * the settings sidebar, give way down to their compact widths. The stored widths themselves
 * stay as they are, so a window that grows again gets them back.
 */
export function fittedWidths(W: number, panels: Panels, widths: Widths): Widths {
  const fitted = { ...widths };
  const devicesFixed = panels.devices && panels.communication;
  const flexMin = panels.communication ? kMinCommunicationPx : panels.devices ? kMinUpgradePx : 0;
  let over = (panels.settings ? fitted.settings : 0) + (devicesFixed ? fitted.devices : 0) + flexMin - columnRoom(W, panels);
  if (over > 0 && devicesFixed) {
    const give = Math.min(over, Math.max(0, fitted.devices - kCompactPx.devices));
    fitted.devices -= give;
    over -= give;
  }
  if (over > 0 && panels.settings) fitted.settings -= Math.min(over, Math.max(0, fitted.settings - kCompactPx.settings));
  return fitted;
}

/** Columns for the panes shown, given W (the workspace's inner width minus 12 px). */
export function columnLayout(W: number, panels: Panels, stored: Widths): ColumnLayout {
  const count = Number(panels.settings) + Number(panels.devices) + Number(panels.communication);
  if (count === 0) return { columns: ["minmax(0, 1fr)"], split: false };
  const split = panels.settings && panels.devices;
  const room = columnRoom(W, panels);
  const widths = fittedWidths(W, panels, stored);
  const columns: string[] = [];
  let used = 0;
  const place = (px: number) => {
    columns.push(`${px}px`);
    used += px;
  };
  if (panels.settings) place(widths.settings);
  if (split) columns.push(`${kSplitterPx}px`);
  if (panels.devices) place(panels.communication ? widths.devices : Math.max(kCompactPx.devices, room - used));
  if (panels.communication) place(Math.max(kCompactPx.communication, room - used));
  return { columns, split };
}

/** Widths after the splitter moved by `dx` from where a drag started; the two panes keep their sum. */
export function splitterWidths(start: Widths, dx: number): Widths {
  const sum = start.settings + start.devices;
  const settings = clamp(start.settings + dx, kMinSettingsPx, sum - kMinUpgradePx);
  return { settings, devices: sum - settings };
}

export interface WindowSample {
  x: number;
  width: number;
  maximised: boolean;
}

/**
 * The upgrade pane's width after a window sample: a drag of the left edge (width and x moved
 * opposite ways, neither sample maximised) widens or narrows it by the width's change, while
 * the communication pane keeps its width. Null when the rule does not apply.
 */
export function edgeResizedUpgradeWidth(
  previous: WindowSample,
  current: WindowSample,
  W: number,
  panels: Panels,
  widths: Widths,
): number | null {
  const delta = current.width - previous.width;
  const dx = current.x - previous.x;
  if (delta === 0 || dx === 0 || Math.sign(dx) === Math.sign(delta)) return null;
  if (previous.maximised || current.maximised) return null;
  if (!panels.devices || !panels.communication) return null;
  const others = panels.settings ? widths.settings + 22 : 6;
  return clamp(widths.devices + delta, kMinUpgradePx, Math.max(kMinUpgradePx, W - others - kMinCommunicationPx));
}

/** Saved widths: finite numbers only, each raised to its minimum. */
export function savedWidths(value: unknown): Widths {
  const widths = { ...kDefaultWidths };
  if (typeof value !== "object" || value === null) return widths;
  const { settings, devices } = value as Record<string, unknown>;
  if (typeof settings === "number" && Number.isFinite(settings)) widths.settings = Math.max(kMinSettingsPx, settings);
  if (typeof devices === "number" && Number.isFinite(devices)) widths.devices = Math.max(kMinUpgradePx, devices);
  return widths;
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(Math.max(value, min), max);
}
