// The RCU host workspace ("RCU 主机", settings key `network`), built into #rcu-workspace: the
// network settings and host cards on top, the height splitter, the function area with its
// tabs, and the communication pane on the right. This module owns the workspace state, the
// network button, task start and stop, host selection, the events of the network service and
// the enabling rules that every state change re-applies. The tabs' contents are modules
// mounted through rcu/panels.ts; they meet the workspace through `RcuTabContext`.

import type { PageContext } from "./context";
import { element } from "./dom";
import { createErrorWrapper, type ActionRunner } from "./errors";
import { pageTime } from "./serial/log-entry";
import { section } from "./settings";
import type { RcuPanel, RcuTabContext } from "./rcu/context";
import { buildFunctionArea } from "./rcu/functions";
import { buildHeightSplitter } from "./rcu/height-splitter";
import { buildHostCard } from "./rcu/host-card";
import { selectionAfter } from "./rcu/hosts";
import { buildNetworkCard } from "./rcu/network-card";
import { buildConfig } from "./rcu/network-config";
import { kPanelMounts } from "./rcu/panels";
import { NetworkRecord } from "./rcu/settings-record";
import {
  applyRegisterResult,
  deviceKey,
  initialRcuState,
  isBusy,
  selectedHost,
  type RcuState,
  type RcuTabName,
} from "./rcu/state";
import { buildWirePane } from "./rcu/wire-pane";

export interface RcuWorkspace {
  /** Runs a user action of this workspace; its error goes to the pane and the banner. */
  run: ActionRunner;
  readonly state: Readonly<RcuState>;
  /** Re-applies the enabling rules and re-renders. */
  refresh(): void;
}

export interface RcuWorkspaceHooks {
  /** The direct-network working flag changed (the serial workspace follows it). */
  directWorkingChanged?(flag: boolean): void;
}

const kAutomaticAddress = "0.0.0.0";

export function mountRcuWorkspace(ctx: PageContext, hooks: RcuWorkspaceHooks = {}): RcuWorkspace {
  const region = document.getElementById("rcu-workspace")!;
  const s = initialRcuState();
  const record = new NetworkRecord(ctx.settings.loaded.network);
  record.restoreState(s);
  const listeners: (() => void)[] = [];
  const panels: RcuPanel[] = [];
  const tabPanels = new Map<RcuTabName, RcuPanel>();
  let searched = false;

  const shown = () => !region.hidden;
  function report(text: string): void {
    wire.add("error", text, pageTime());
    ctx.banner.show(text, "warning");
  }
  const run = createErrorWrapper(report);

  // ---- areas ----
  const network = buildNetworkCard();
  const hosts = buildHostCard({
    choose: chooseHost,
    toggle: () => {
      s.hostsCollapsed = !s.hostsCollapsed;
      ctx.settings.request();
      changed();
    },
    search: () => void run(() => ctx.app.RCUSearch()),
  });
  const functions = buildFunctionArea(chooseTab);
  const wire = buildWirePane({
    app: ctx.app,
    run,
    state: s,
    shown,
    optionsChanged: () => ctx.settings.request(),
    toggle: () => {
      s.communicationCollapsed = !s.communicationCollapsed;
      ctx.settings.request();
      changed();
    },
  });
  record.restoreOptions(wire.options);
  const top = element("div", { className: "rcu-top" }, network.element, hosts.element);
  const column = element("div", { className: "rcu-column" }, top);
  const splitter = buildHeightSplitter({ state: s, column, changed: () => ctx.settings.request() });
  column.append(splitter.element, functions.element);
  const shell = element("div", { className: "rcu-shell" }, column, wire.element);
  region.replaceChildren(shell);

  // ---- the context of mounted modules ----
  const tab: RcuTabContext = {
    page: ctx,
    state: s,
    onChange: (fn) => void listeners.push(fn),
    changed,
    run,
    startTask,
    requestSave: () => ctx.settings.request(),
    saveNow: () => ctx.settings.saveNow(),
    settingsMember: (name) => record.member(name),
    setSettingsMember: (name, value) => record.setMember(name, value),
    selectedHost: () => selectedHost(s),
    busy: () => isBusy(s),
    setDirectWorking(flag) {
      s.directWorking = flag;
      hooks.directWorkingChanged?.(flag);
      changed();
    },
    addWireEntry: (kind, text) => wire.add(kind, text, pageTime()),
    refreshLocalAddresses,
    setTargetIP: (text) => network.setText("TargetIP", text),
  };

  // ---- settings ----
  network.restore(record.config());
  ctx.settings.contribute((doc) => record.write(section(doc, "network"), s, network.texts(), wire.options));

  // ---- actions ----
  async function connect(): Promise<void> {
    if (s.connecting) return;
    s.connecting = true;
    changed();
    try {
      if (s.opened) {
        await ctx.app.RCUClose();
      } else {
        const config = buildConfig(network.texts());
        await ctx.settings.saveNow();
        await ctx.app.RCUOpen(config);
        ctx.settings.request();
      }
    } finally {
      s.connecting = false;
      changed();
    }
  }

  async function startTask(call: () => Promise<unknown>): Promise<void> {
    if (s.busy || s.preparing) return;
    s.preparing = true;
    s.busy = true;
    s.stopping = false;
    s.taskLine = "任务运行中";
    changed();
    try {
      await call();
    } catch (err) {
      s.busy = false;
      s.taskLine = "任务未启动";
      throw err;
    } finally {
      s.preparing = false;
      changed();
    }
  }

  async function stopTask(): Promise<void> {
    if (!s.busy || s.stopping) return;
    s.stopping = true;
    changed();
    try {
      await ctx.app.RCUStop();
    } catch (err) {
      s.stopping = false;
      changed();
      throw err;
    }
  }

  function chooseHost(hostID: string): void {
    if (hostID === s.hostID) return;
    if (s.busy) {
      ctx.banner.show("请先结束当前 RCU 网络任务再切换主机", "warning");
      return;
    }
    s.hostID = hostID;
    s.selectedDevice = "";
    changed();
  }

  function chooseTab(name: RcuTabName): void {
    if (name === s.tab) return;
    s.tab = name;
    ctx.settings.request();
    changed();
    tabPanels.get(name)?.shown?.();
  }

  async function chooseDirectory(): Promise<void> {
    const folder = await ctx.app.RCUChooseDirectory();
    if (!folder) return;
    network.setText("SaveDir", folder);
    await ctx.settings.saveNow();
  }

  // The local address list: the preferred or the old address stays selected when listed; an
  // address that vanished while the network is open stays as the bound one, with a warning.
  async function refreshLocalAddresses(preferred = ""): Promise<void> {
    const old = network.localIP.value;
    const adapters = await ctx.app.RCUAdapters();
    const listed = (ip: string) => ip !== "" && adapters.some((a) => a.IP === ip);
    if (listed(preferred)) network.fillAddresses(adapters, preferred);
    else if (listed(old) || old === "") network.fillAddresses(adapters, old);
    else if (s.opened) {
      network.fillAddresses(adapters, old, { Name: "当前绑定地址（网卡地址已变化）", IP: old });
      ctx.banner.show(`网卡地址已变化；当前套接字仍绑定 ${old}，请关闭网络后重新选择地址并打开`, "warning");
    } else network.fillAddresses(adapters, kAutomaticAddress);
  }

  // ---- events ----
  ctx.on("rcu-connection", (flag) => {
    s.opened = flag === true;
    if (s.opened) s.registerCaches.clear();
    changed();
  });
  ctx.on("rcu-hosts", (list) => {
    s.hosts = Array.isArray(list) ? list : [];
    searched = true;
    const next = selectionAfter(s.hosts, s.hostID, s.busy);
    if (next !== s.hostID) s.selectedDevice = "";
    s.hostID = next;
    changed();
  });
  ctx.on("rcu-log", (line) => wire.add(line.Kind, line.Text, line.Time));
  ctx.on("rcu-devices", (hostID, devices, total) => {
    s.devices.set(hostID, new Map(devices.map((d) => [deviceKey(d), d])));
    s.taskLine = `设备 ${devices.length} / ${total}`;
    changed();
  });
  ctx.on("rcu-detail", (hostID, device) => {
    let map = s.devices.get(hostID);
    if (!map) s.devices.set(hostID, (map = new Map()));
    map.set(deviceKey(device), device);
    changed();
  });
  ctx.on("rcu-register-result", (hostID, result, error) => {
    applyRegisterResult(s, hostID, result, error);
    changed();
  });
  ctx.on("rcu-finished", (message) => {
    s.busy = false;
    s.stopping = false;
    s.taskLine = message;
    changed();
  });

  // ---- controls ----
  network.connectButton.addEventListener("click", () => void run(connect));
  network.chooseDirButton.addEventListener("click", () => void run(chooseDirectory));
  network.refreshButton.addEventListener("click", () => {
    const direct = panels.find((p) => p.refreshAdapters);
    void run(async () => {
      if (direct) await direct.refreshAdapters!();
      else {
        await refreshLocalAddresses();
        ctx.banner.show("网卡列表和配置状态已刷新", "success");
      }
    });
  });
  for (const control of network.controls) control.addEventListener("change", () => ctx.settings.request());
  functions.stopButton.addEventListener("click", () => void run(stopTask));
  ctx.frame.onWorkspaceShown("network", () => {
    render();
    wire.shown();
    tabPanels.get(s.tab)?.shown?.();
  });

  // ---- enabling rules and rendering ----
  function applyRules(): void {
    const busy = isBusy(s);
    const host = selectedHost(s);
    network.connectButton.textContent = s.opened ? "关闭网络" : "打开网络";
    network.connectButton.classList.toggle("button--danger", s.opened);
    network.connectButton.disabled = busy;
    const locked = s.opened || s.connecting || s.directWorking;
    for (const control of network.controls) control.disabled = locked;
    network.chooseDirButton.disabled = s.opened || busy;
    network.refreshButton.disabled = busy;
    hosts.searchButton.disabled = !s.opened || busy;
    functions.stopButton.hidden = !s.busy;
    functions.stopButton.disabled = s.stopping;
    functions.stopButton.textContent = s.stopping ? "正在停止…" : "停止任务";
    functions.taskLine.textContent = s.taskLine;
    functions.taskLine.hidden = s.taskLine === "";
    ctx.frame.setNetworkStatus(s.opened && s.busy ? "网络任务中" : s.opened ? "网络已打开" : "网络未打开", s.opened);
    functions.readProgress.hidden = s.tab === "upgrade" || s.tab === "controls";
    functions.target.textContent = host ? `当前主机：${host.Info?.["房号"] || host.IP} / ${host.IP}` : "请选择 RCU 主机";
    functions.select(s.tab);
    hosts.setCollapsed(s.hostsCollapsed);
    top.classList.toggle("is-collapsed", s.hostsCollapsed);
    wire.setCollapsed(s.communicationCollapsed);
    shell.classList.toggle("is-communication-collapsed", s.communicationCollapsed);
    splitter.apply();
  }

  // Host list, information, devices and sessions are drawn only while the workspace is shown.
  function render(): void {
    if (!shown()) return;
    hosts.render(s.hosts, s.hostID, s.opened, searched);
    for (const p of panels) p.render?.();
  }

  function changed(): void {
    applyRules();
    render();
    for (const fn of listeners) fn();
  }

  // ---- start-up ----
  for (const [point, mount] of Object.entries(kPanelMounts)) {
    const el = point === "direct" ? network.directPanel : point === "read-progress" ? functions.readProgress : functions.panels[point as RcuTabName];
    const panel = mount!(el, tab) ?? {};
    panels.push(panel);
    if (point in functions.panels) tabPanels.set(point as RcuTabName, panel);
  }
  network.fillAddresses([{ Name: "所有网卡", IP: kAutomaticAddress }], kAutomaticAddress);
  void run(async () => {
    const saved = record.config().LocalIP;
    network.fillAddresses(await ctx.app.RCUAdapters(), typeof saved === "string" ? saved.trim() : "");
  });
  changed();
  wire.render(true);

  return {
    run,
    get state() {
      return s;
    },
    refresh: changed,
  };
}
