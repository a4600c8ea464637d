// The serial workspace's state: one record for the page's lifetime, shared by its areas.

import type { Device, LinkMode, Profile } from "../backend-api";

export interface DeviceEntry {
  device: Device;
  status: string;
  /** 0 … 100, or negative for none. */
  progress: number;
  /** How the device's upgrade in the last task ended: "done", "failed", or "" (none or still running). */
  outcome?: "" | "done" | "failed";
}

export interface SerialState {
  mode: LinkMode;
  file: string;
  connected: boolean;
  /** A connect or disconnect call is in flight. */
  connecting: boolean;
  /** A task start is being prepared (confirmations, preview). */
  preparing: boolean;
  /** A burning task runs, from just before `Start` until "finished". */
  busy: boolean;
  activeAction: string;
  stopping: boolean;
  /** A serial host operation is in flight. */
  hostBusy: boolean;
  /** A direct-network operation runs: the link may not be opened or closed. */
  directBusy: boolean;
  devices: Map<string, DeviceEntry>;
  /** Keys of the devices ticked for upgrade, in tick order. */
  selected: Set<string>;
  /** Key of the device row last clicked. */
  currentDevice: string;
  profiles: Profile[];
}

export function initialState(mode: LinkMode, file: string): SerialState {
  return {
    mode,
    file,
    connected: false,
    connecting: false,
    preparing: false,
    busy: false,
    activeAction: "",
    stopping: false,
    hostBusy: false,
    directBusy: false,
    devices: new Map(),
    selected: new Set(),
    currentDevice: "",
    profiles: [],
  };
}

/** A device's key: address, type and GUID joined by "/". */
export function deviceKey(d: Pick<Device, "Address" | "Kind" | "GUID">): string {
  return `${d.Address}/${d.Kind}/${d.GUID}`;
}

/** Merges a reported device into the map: a device reported again takes its new fields over the old. */
export function mergeDevice(state: SerialState, device: Device): void {
  const key = deviceKey(device);
  const entry = state.devices.get(key);
  if (entry) Object.assign(entry.device, device);
  else state.devices.set(key, { device: { ...device }, status: "", progress: -1, outcome: "" });
}

/** The ticked devices, in tick order. */
export function tickedDevices(state: SerialState): Device[] {
  return [...state.selected].map((k) => state.devices.get(k)?.device).filter((d): d is Device => d !== undefined);
}

export const kSearchActions = new Set(["search", "boot"]);
export const kSingleCommands = new Set(["readFlash", "eraseFlash", "readEEPROM", "eraseEEPROM", "setApp", "jump", "check"]);

/** Whether "BIN 起始地址" applies: the file is a .bin or .dat file (any case). */
export function isBinaryFile(path: string): boolean {
  return /\.(bin|dat)$/i.test(path);
}

/**
 * A device address or type as the user reads and types it everywhere in the page: upper-case
 * hexadecimal with "0x" ("0x1B"), which the task's HEX fields accept as typed.
 */
export function hexByte(n: number): string {
  const v = Number(n);
  if (!Number.isInteger(v) || v < 0) return String(n);
  return `0x${v.toString(16).toUpperCase().padStart(2, "0")}`;
}

/** A byte typed in HEX, with or without "0x" ("1b", "0x1B"); null for anything else. */
export function parseHexByte(text: string): number | null {
  const t = text.trim().replace(/^0x/i, "");
  return /^[0-9a-f]{1,2}$/i.test(t) ? parseInt(t, 16) : null;
}

/** Last component of a path, split at backslash or slash. */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

/** The types of the ticked devices that have no usable profile, in tick order, each once. */
export function kindsWithoutProfile(state: SerialState): number[] {
  const missing: number[] = [];
  for (const d of tickedDevices(state)) {
    if (missing.includes(d.Kind)) continue;
    const profile = state.profiles.find((p) => p.DeviceType === d.Kind);
    if (!profile || !(profile.DataLength > 0) || !(profile.BlockLength > 0)) missing.push(d.Kind);
  }
  return missing;
}

/** Data and block length for the ticked devices: their one type's profile, else 256 and 512. */
export function profileLengths(state: SerialState): { kinds: number; dataLength: number; blockLength: number } {
  const kinds = new Set(tickedDevices(state).map((d) => d.Kind));
  if (kinds.size !== 1) return { kinds: kinds.size, dataLength: 256, blockLength: 512 };
  const kind = [...kinds][0]!;
  const profile = state.profiles.find((p) => p.DeviceType === kind);
  return { kinds: 1, dataLength: profile?.DataLength || 256, blockLength: profile?.BlockLength || 512 };
}
