// The workspace's member `network` of the settings document: what it restores at start and
// what it writes. Members owned by mounted modules (read-out options, direct connection) are
// kept in `extra` and written back unchanged unless a module sets them.

import { isRecord } from "../settings";
import { savedTopHeight } from "./height";
import { isRcuTab, kDefaultTopHeight, type RcuState } from "./state";
import type { WireOptions } from "./wire-pane";

/** Members this module writes itself; every other member of `network` is a module's. */
const kOwnMembers = new Set(["topHeight", "config", "tab", "workspace", "hostsCollapsed", "communicationCollapsed", "showFlow", "showTX", "showRX"]);

export class NetworkRecord {
  /** Members of other modules: as loaded, or as set since. */
  private readonly extra = new Map<string, unknown>();
  readonly saved: Record<string, unknown>;

  constructor(loaded: unknown) {
    this.saved = isRecord(loaded) ? loaded : {};
    for (const [name, value] of Object.entries(this.saved)) if (!kOwnMembers.has(name)) this.extra.set(name, value);
  }

  /** The saved network settings texts (`config`), empty when missing. */
  config(): Record<string, unknown> {
    return isRecord(this.saved.config) ? this.saved.config : {};
  }

  /** Puts back the flags, the height and the tab; only values of the right type count. */
  restoreState(s: RcuState): void {
    const v = this.saved;
    s.topHeight = savedTopHeight(v.topHeight, kDefaultTopHeight);
    if (typeof v.hostsCollapsed === "boolean") s.hostsCollapsed = v.hostsCollapsed;
    if (typeof v.communicationCollapsed === "boolean") s.communicationCollapsed = v.communicationCollapsed;
    if (isRcuTab(v.tab)) s.tab = v.tab;
  }

  restoreOptions(options: WireOptions): void {
    for (const key of ["showFlow", "showTX", "showRX"] as const) {
      const value = this.saved[key];
      if (typeof value === "boolean") options[key] = value;
    }
  }

  member<T>(name: string): T | undefined {
    return (kOwnMembers.has(name) ? this.saved[name] : this.extra.get(name)) as T | undefined;
  }

  setMember(name: string, value: unknown): void {
    this.extra.set(name, value);
  }

  /** Writes the record into `network` (the frame writes `workspace`). */
  write(network: Record<string, unknown>, s: RcuState, config: Record<string, string>, options: WireOptions): void {
    for (const [name, value] of this.extra) network[name] = value;
    network.topHeight = s.topHeight;
    network.config = config;
    network.tab = s.tab;
    network.hostsCollapsed = s.hostsCollapsed;
    network.communicationCollapsed = s.communicationCollapsed;
    network.showFlow = options.showFlow;
    network.showTX = options.showTX;
    network.showRX = options.showRX;
  }
}
