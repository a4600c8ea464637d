// What a module mounted into the RCU host workspace receives, and what it returns. The
// workspace owns the state, the task rules, the settings record and the communication pane;
// a tab module builds its panel's contents and keeps them in step with the state.

import type { RCUHost } from "../backend-api";
import type { PageContext } from "../context";
import type { ActionRunner } from "../errors";
import type { RcuState } from "./state";

export interface RcuTabContext {
  /** The backend, events, banner, confirmation dialog and settings store. */
  page: PageContext;
  state: RcuState;
  /** Called after every state change (enabling rules are applied just before). */
  onChange(listener: () => void): void;
  /** A module changed the state: the rules are re-applied and the workspace re-rendered. */
  changed(): void;
  /** The workspace's error wrapper: an error becomes an "error" entry of the pane and the banner. */
  run: ActionRunner;
  /**
   * Starts an RCU task: ignored while a task runs or a start is in flight; sets the task line
   * "任务运行中"; on a failed call the task line reads "任务未启动" and the error is rethrown.
   * Call it inside `run` so that the error is reported.
   */
  startTask(call: () => Promise<unknown>): Promise<void>;
  /** A settings save 180 ms after the last request. */
  requestSave(): void;
  /** Saves at once; resolves when written. */
  saveNow(): Promise<void>;
  /** A member of the settings record `network` (as saved, or as set since). */
  settingsMember<T>(name: string): T | undefined;
  /** Sets a member of the settings record `network`; it is written with the next save. */
  setSettingsMember(name: string, value: unknown): void;
  selectedHost(): RCUHost | undefined;
  /** A task, a task start, a connect call or a direct-network operation is in progress. */
  busy(): boolean;
  /** The direct-network working flag (shared with the serial workspace). */
  setDirectWorking(flag: boolean): void;
  /** Adds an entry to the communication pane, stamped with the local time. */
  addWireEntry(kind: string, text: string): void;
  /**
   * Reloads the local address list (`rcu-ip`) from `RCUAdapters`: `preferred`, else the old
   * address stays selected when listed; else, while open, the old address is kept as
   * "当前绑定地址（网卡地址已变化）" with a warning banner; else 0.0.0.0 is selected.
   */
  refreshLocalAddresses(preferred?: string): Promise<void>;
  /** Puts an address into "定向搜索 IP" (the caller saves). */
  setTargetIP(text: string): void;
}

/** What a mounted module offers the workspace. */
export interface RcuPanel {
  /** Draws the module from the state; called after changes while the workspace is shown. */
  render?(): void;
  /** The module's tab (or the workspace with it) has just been shown. */
  shown?(): void;
  /**
   * The network card's "刷新网卡": offered by the direct-network panel, which refreshes its
   * adapters and the local address list and reports. Without it the card refreshes the list.
   */
  refreshAdapters?(): Promise<void>;
}

export type RcuPanelMount = (el: HTMLElement, tab: RcuTabContext) => RcuPanel | void;

/** Where modules are mounted: the seven tabs, the direct-network panel and the read progress row. */
export type RcuMountPoint = "info" | "registers" | "upgrade" | "devices" | "controls" | "log" | "sram" | "direct" | "read-progress";
