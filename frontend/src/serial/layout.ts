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

export interface ColumnLayout {
  /** grid-template-columns, one entry per column shown (a flexible one when no pane is shown). */
  columns: string[];
  split: boolean;
}

/** Columns for the panes shown, given W (the workspace's inner width minus 12 px). */
export function columnLayout(W: number, panels: Panels, widths: Widths): ColumnLayout {
  const count = Number(panels.settings) + Number(panels.devices) + Number(panels.communication);
  if (count === 0) return { columns: ["minmax(0, 1fr)"], split: false };
  const split = panels.settings && panels.devices;
  const room = W - Math.max(0, count + (split ? 1 : 0) - 1) * kGapPx - (split ? kSplitterPx : 0);
  const columns: string[] = [];
  let used = 0;
  const place = (px: number) => {
    columns.push(`${px}px`);
    used += px;
  };
  if (panels.settings) place(widths.settings);
  if (split) columns.push(`${kSplitterPx}px`);
  if (panels.devices) place(panels.communication ? widths.devices : Math.max(kMinUpgradePx, room - used));
  if (panels.communication) place(Math.max(kMinCommunicationPx, room - used));
  return { columns, split };
}

/** Widths after the splitter moved by `dx` from where a drag started; the two panes keep their sum. */
export function splitterWidths(start: Widths, dx: number): Widths {
  const sum = start.settings + start.devices;
  const settings = clamp(start.settings + dx, kMinSettingsPx, sum - kMinUpgradePx);
  return { settings, devices: sum - settings };
}

/** The upgrade pane's width at start: it must leave the communication pane its room. */
export function initialUpgradeWidth(W: number, widths: Widths): number {
  return Math.max(kMinUpgradePx, Math.min(widths.devices, W - widths.settings - 322));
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
