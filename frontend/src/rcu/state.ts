// The RCU host workspace's state: one record for the page's lifetime, shared by the workspace
// and the tab modules mounted into it. Tabs read it freely and change it only through the
// members documented as theirs, then call `changed()` on their context.

import type { RCUDevice, RCUHost, RCUSession, SerialHostRegister, SerialHostResult } from "../backend-api";

export type RcuTabName = "info" | "registers" | "upgrade" | "devices" | "controls" | "log" | "sram";

/** The tabs in the order of the tab bar, with their labels. */
export const kRcuTabs: readonly { name: RcuTabName; label: string }[] = [
  { name: "info", label: "主机信息" },
  { name: "registers", label: "寄存器配置" },
  { name: "upgrade", label: "主机升级" },
  { name: "devices", label: "下挂设备" },
  { name: "controls", label: "设备控制" },
  { name: "log", label: "运行日志" },
  { name: "sram", label: "SRAM 读取" },
];

export function isRcuTab(value: unknown): value is RcuTabName {
  return kRcuTabs.some((t) => t.name === value);
}

export const kDefaultTopHeight = 353;
export const kRegisterStatusInitial = "请先读取所选主机的寄存器。";

/** What the page remembers of one host's registers; created on first use, dropped on every opening. */
export interface RcuRegisterCache {
  /** Field ID → the value last read (text). */
  values: Record<string, string>;
  /** Field ID → the pending edit (text). */
  edits: Record<string, string>;
  /** Field IDs ticked. */
  ticked: Set<string>;
  /** The raw register results of the last raw read or write. */
  registers: SerialHostRegister[];
  status: string;
}

export interface RcuState {
  /** The RCU network is open (from "rcu-connection"). */
  opened: boolean;
  /** An open or close call is in flight. */
  connecting: boolean;
  /** An RCU task runs, from its start until "rcu-finished". */
  busy: boolean;
  /** A task start call is in flight. */
  preparing: boolean;
  /** A stop was requested. */
  stopping: boolean;
  /** A direct-network operation runs (shared with the serial workspace). */
  directWorking: boolean;
  /** The task line under the tabs. */
  taskLine: string;
  tab: RcuTabName;
  /** The last host list, as received. */
  hosts: RCUHost[];
  /** ID of the selected host; empty for none. */
  hostID: string;
  /** Per host ID: device key → device. */
  devices: Map<string, Map<string, RCUDevice>>;
  /** Device key of the selected device row; empty for none. */
  selectedDevice: string;
  /** Read-out sessions by ID, and the views on them (owned by the log and SRAM tabs). */
  sessions: Map<string, RCUSession>;
  sessionID: string;
  sramID: string;
  recordPage: number;
  rawOffset: number;
  /** Per host ID, created on first use. */
  registerCaches: Map<string, RcuRegisterCache>;
  hostsCollapsed: boolean;
  communicationCollapsed: boolean;
  /** Height of the top row, px. */
  topHeight: number;
  /** The top row's height while the controls tab is selected (not saved); null for none. */
  controlTopHeight: number | null;
  /** The communication pane is paused, and how many visible entries its window ends before the newest. */
  paused: boolean;
  wireOffset: number;
}

export function initialRcuState(): RcuState {
  return {
    opened: false,
    connecting: false,
    busy: false,
    preparing: false,
    stopping: false,
    directWorking: false,
    taskLine: "",
    tab: "info",
    hosts: [],
    hostID: "",
    devices: new Map(),
    selectedDevice: "",
    sessions: new Map(),
    sessionID: "",
    sramID: "",
    recordPage: 0,
    rawOffset: 0,
    registerCaches: new Map(),
    hostsCollapsed: false,
    communicationCollapsed: false,
    topHeight: kDefaultTopHeight,
    controlTopHeight: null,
    paused: false,
    wireOffset: 0,
  };
}

/** A task, a task start, a connect call or a direct-network operation is in progress. */
export function isBusy(s: RcuState): boolean {
  return s.busy || s.preparing || s.connecting || s.directWorking;
}

export function selectedHost(s: RcuState): RCUHost | undefined {
  return s.hosts.find((h) => h.ID === s.hostID);
}

/** The key of a device in its host's map: type and address joined by ":". */
export function deviceKey(d: Pick<RCUDevice, "Type" | "Address">): string {
  return `${d.Type}:${d.Address}`;
}

/** The device map of a host; an empty one when nothing was read. */
export function hostDevices(s: RcuState, hostID: string): Map<string, RCUDevice> {
  return s.devices.get(hostID) ?? new Map();
}

/** A host's register cache, created on first use. */
export function registerCache(s: RcuState, hostID: string): RcuRegisterCache {
  let cache = s.registerCaches.get(hostID);
  if (!cache) {
    cache = { values: {}, edits: {}, ticked: new Set(), registers: [], status: kRegisterStatusInitial };
    s.registerCaches.set(hostID, cache);
  }
  return cache;
}

/** The outcome of a register task ("rcu-register-result") taken into the host's cache. */
export function applyRegisterResult(s: RcuState, hostID: string, result: SerialHostResult | null, error: string): void {
  const cache = registerCache(s, hostID);
  cache.status = error || result?.Message || "操作结果未确认";
  if (!result) return;
  for (const [id, value] of Object.entries(result.FieldValues ?? {})) {
    cache.values[id] = value;
    delete cache.edits[id];
  }
  cache.registers = result.Registers ?? [];
}
