// The serial tool workspace ("串口工具", settings key `burning`): the settings sidebar
// (connection, parameters, single commands), the upgrade pane (firmware, device list) and the
// communication pane, inside the shell of src/serial/panes.ts. This module holds the
// workspace's state and its actions: connect, tasks with their confirmations, stop, the
// firmware file, profiles, and the enabling rules that every state change re-applies.

import type { Config, Device, LinkMode, PortOption, SearchStep, SerialStateInfo, Task, TaskOutcome } from "./backend-api";
import type { PageContext } from "./context";
import { createErrorWrapper, errorText, type ActionRunner } from "./errors";
import { pane } from "./serial/card";
import { mountConnectionCard } from "./serial/connection-card";
import { mountDeviceCard } from "./serial/device-card";
import { mountFirmwareCard } from "./serial/firmware-card";
import { mountLogView, type LogView } from "./serial/log-view";
import { mountPanes } from "./serial/panes";
import { mountParametersCards } from "./serial/parameters-card";
import { kParams, ParamControls } from "./serial/params";
import { formatDuration, meterText, ProgressMeter } from "./serial/progress-meter";
import { mountProfileDialog } from "./serial/profile-dialog";
import {
  baseName,
  deviceKey,
  hexByte,
  initialState,
  kindsWithoutProfile,
  kSearchActions,
  mergeDevice,
  parseHexByte,
  profileLengths,
  tickedDevices,
  type SerialState,
} from "./serial/state";
import { isRecord } from "./settings";

/** The device operations panel of the serial RCU host (mounted by its own module). */
export interface OperationsPanel {
  /** Shown under the device table. */
  readonly element: HTMLElement;
  /** A task starts, the link drops or another device becomes current. */
  reset(): void;
  /** Re-applies its rules after a state change of the workspace. */
  render(): void;
}

export interface SerialWorkspace {
  /** Runs a user action of this workspace; its error goes to the log and the banner. */
  run: ActionRunner;
  readonly state: Readonly<SerialState>;
  readonly log: Pick<LogView, "addLine" | "follow" | "flushSerialText" | "queueTail" | "resetSerialText" | "rawSending" | "serialTextShown">;
  /** A parameter control's value (`Port`, `Timeout` …). */
  param(key: string): string | number;
  /** Re-applies the enabling rules. */
  refresh(): void;
  /** A serial host operation starts or ends. */
  setHostBusy(busy: boolean): void;
  /** A direct-network operation starts or ends. */
  setDirectBusy(busy: boolean): void;
  setOperationsPanel(panel: OperationsPanel): void;
}

const kConfirm = {
  group: ["开始群组升级？", "将按目标地址和设备类型群发，设备的 Flash 将被擦除。"],
  erase: ["确认擦除？", "此操作会修改目标设备内的数据。"],
  legacy: ["确认升级所选设备？", "所选设备中有设备触发了固件版本确认。是否继续升级？"],
} as const;

/** How often the figures of a running upgrade (elapsed, remaining) are redrawn. */
const kMeterTickMs = 1000;

/** A typed HEX field as the user reads it in the table ("1b" → "0x1B"); other text as typed. */
function hexField(text: string): string {
  const n = parseHexByte(text);
  return n === null ? text : hexByte(n);
}

export function mountSerialWorkspace(ctx: PageContext): SerialWorkspace {
  const region = document.getElementById("serial-workspace")!;
  const saved = ctx.settings.loaded;
  const state = initialState(saved.mode === "udp" ? "udp" : "serial", typeof saved.file === "string" ? saved.file : "");
  const savedValues = isRecord(saved.values) ? saved.values : {};
  let operationsPanel: OperationsPanel | null = null;
  let log: LogView | null = null;
  // The running (or last) upgrade's transfer figures, and the timer that redraws them.
  let meter: ProgressMeter | null = null;
  let meterTimer: ReturnType<typeof setInterval> | null = null;
  // The ports last listed, so that the list can be relabelled when the link opens or closes.
  let listedPorts: PortOption[] = [];

  // An error of a user action: an error line in the log and the banner.
  function report(text: string): void {
    log?.addLine("error", text);
    ctx.banner.show(text, "warning");
  }
  const run = createErrorWrapper(report);

  // ---- areas ----
  const connection = mountConnectionCard({ chooseMode, refreshPorts: () => void refreshPorts(), connect: () => void connect() });
  const parameters = mountParametersCards();
  const firmware = mountFirmwareCard({
    app: ctx.app,
    run,
    state,
    binStart: () => params.text("BinStart"),
    dataLength: () => params.number("DataLength"),
    openFile: () => void run(openFile),
    removeFile,
    openProfiles: () => void run(openProfiles),
  });
  const devices = mountDeviceCard({
    state,
    ticksChanged: () => {
      applyProfiles();
      refresh();
    },
    choose: (key) => {
      state.currentDevice = key;
      refresh();
    },
    stop: () => void stopTask(),
    meter: (key) => {
      const figures = meter?.device(key, Date.now());
      return figures ? meterText(figures) : "";
    },
  });
  log = mountLogView({
    app: ctx.app,
    on: ctx.on,
    banner: ctx.banner,
    settings: ctx.settings,
    run,
    mode: () => state.mode,
    taskRunning: () => state.busy,
    activityRunning: () => state.busy || state.hostBusy,
    canSend: () =>
      state.mode === "serial" && state.connected && !state.busy && !state.hostBusy && !state.preparing,
    changed: () => refresh(),
  });
  const logView = log;
  const profileDialog = mountProfileDialog({
    app: ctx.app,
    saved: (profiles) => {
      state.profiles = profiles;
      applyProfiles();
      ctx.banner.show("设备配置已保存", "success");
      refresh();
    },
  });

  const sidebar = pane("aside", "settings", "串口设置", "", connection.element, ...parameters.elements);
  const upgradePane = pane("section", "upgrade", "固件升级", "", firmware.element, devices.element);
  mountPanes(region, { settings: sidebar, devices: upgradePane, communication: logView.element }, {
    frame: ctx.frame,
    settings: ctx.settings,
    window: ctx.window,
    shown: () => !region.hidden,
  });
  ctx.frame.onWorkspaceShown("burning", () => logView.redraw());

  // ---- parameters and settings ----
  const params = new ParamControls(region);
  params.restore(savedValues);
  connection.fillPorts([], typeof savedValues.Port === "string" ? savedValues.Port : "");

  /** The port the open link uses, "" while none is open. */
  const connectedPort = () => (state.connected && state.mode === "serial" ? params.text("Port") : "");
  ctx.settings.contribute((doc) => {
    doc.mode = state.mode;
    doc.file = state.file;
    doc.values = params.readAll();
  });
  // Task buttons sit in two cards; one listener serves them all.
  region.addEventListener("click", (e) => {
    const button = (e.target as Element).closest<HTMLButtonElement>("button[data-task]");
    if (button && !button.disabled) void startTask(button.dataset.task!);
  });
  const paramKeys = new Set(kParams.map((d) => d.key));
  region.addEventListener("change", (e) => {
    const id = (e.target as HTMLElement).id;
    if (!paramKeys.has(id)) return;
    ctx.settings.request();
    if (id === "BinStart" || id === "DataLength") void firmware.preview();
  });

  // ---- rendering ----
  function refresh(): void {
    connection.render(state);
    parameters.render(state);
    firmware.render(state);
    devices.render(state);
    logView.render();
    operationsPanel?.render();
    const text = !state.connected ? "未连接" : state.mode === "udp" ? "UDP 已连接" : "串口已连接";
    ctx.frame.setLinkStatus(text, state.connected);
  }

  // ---- connection ----
  function chooseMode(mode: LinkMode): void {
    if (state.mode === mode) return;
    state.mode = mode;
    ctx.settings.request();
    refresh();
  }

  async function refreshPorts(): Promise<void> {
    await run(async () => {
      listedPorts = (await ctx.app.Ports()) ?? [];
      connection.fillPorts(listedPorts, params.text("Port"), connectedPort());
    });
  }

  async function connect(): Promise<void> {
    if (state.connecting || state.hostBusy) return;
    state.connecting = true;
    logView.resetSerialText();
    refresh();
    try {
      await run(async () => {
        if (state.connected) {
          await ctx.app.Disconnect();
        } else {
          const config: Config = {
            Mode: state.mode,
            Port: params.text("Port"),
            LocalIP: params.text("LocalIP"),
            LocalPort: params.number("LocalPort"),
            RemoteIP: params.text("RemoteIP"),
            RemotePort: params.number("RemotePort"),
            AppBaud: params.number("AppBaud"),
          };
          await ctx.app.Connect(config);
        }
        ctx.settings.request();
      });
    } finally {
      state.connecting = false;
      refresh();
    }
  }

  // ---- firmware and profiles ----
  async function openFile(): Promise<void> {
    const path = String((await ctx.app.ChooseFile()) ?? "");
    if (!path) return;
    state.file = path;
    ctx.settings.request();
    refresh();
    await firmware.preview();
  }

  function removeFile(): void {
    state.file = "";
    ctx.settings.request();
    refresh();
    void firmware.preview();
  }

  /** Says beside the firmware card, as soon as such a device is ticked, that its type has no profile. */
  function showProfileWarning(): void {
    const missing = kindsWithoutProfile(state).map(hexByte);
    firmware.setWarning(
      missing.length === 0
        ? ""
        : `设备类型 ${missing.join("、")} 尚未配置升级参数（数据长度、块校验长度），升级前请在“设备配置”中添加。`,
    );
  }

  async function readProfiles(): Promise<void> {
    const doc = await ctx.app.Profiles();
    state.profiles = Array.isArray(doc?.Profiles) ? doc.Profiles : [];
  }

  async function openProfiles(): Promise<void> {
    let problem = "";
    try {
      await readProfiles();
    } catch (err) {
      problem = errorText(err);
      logView.addLine("error", problem);
    }
    profileDialog.open(state.profiles, problem);
  }

  /** Data and block length follow the profile of the ticked devices' one type. */
  function applyProfiles(): void {
    const { kinds, dataLength, blockLength } = profileLengths(state);
    params.set("DataLength", dataLength);
    params.set("BlockLength", blockLength);
    showProfileWarning();
    if (kinds !== 1) return;
    ctx.settings.request();
    void firmware.preview();
  }

  // ---- tasks ----
  function taskRequest(action: string): Task {
    // The parameter controls are named after the task's members (params.ts).
    const values = params.readAll() as unknown as Omit<Task, "Action" | "File" | "Devices">;
    return { ...values, File: state.file, Action: action, Devices: tickedDevices(state) };
  }

  /** The target of a task in words, for its confirmation: addresses, types, count, file. */
  function targetText(action: string, request: Task): string {
    const file = `固件：${baseName(request.File)}`;
    if (action === "group") {
      const kinds = [...new Set(request.Devices.map((d) => hexByte(d.Kind)))].join("、");
      return `目标地址 ${hexField(request.Start)} · 设备类型 ${kinds} · 已勾选 ${request.Devices.length} 台\n${file}`;
    }
    if (action === "upgrade") {
      const list = request.Devices.map((d) => `${hexByte(d.Address)}（类型 ${hexByte(d.Kind)}）`).join("、");
      return `${request.Devices.length} 台设备：${list}\n${file}`;
    }
    const area = action === "eraseFlash" ? "Flash" : "EEPROM";
    return `擦除 ${area} · 目标地址 ${hexField(request.Start)} · 设备类型 ${hexField(request.Kind)}`;
  }

  async function confirmStart(action: string, request: Task): Promise<boolean> {
    const target = () => targetText(action, request);
    if (action === "group") return ctx.confirm.ask(kConfirm.group[0], `${kConfirm.group[1]}\n${target()}`);
    if (action === "eraseFlash" || action === "eraseEEPROM") {
      return ctx.confirm.ask(kConfirm.erase[0], `${kConfirm.erase[1]}\n${target()}`);
    }
    if (action !== "upgrade") return true;
    const image = await ctx.app.Preview(request.File, request.BinStart, request.DataLength);
    const legacy = Number(image?.LegacyVersion);
    if (!request.Devices.some((d) => d.Boot > legacy)) return true;
    return ctx.confirm.ask(kConfirm.legacy[0], `${kConfirm.legacy[1]}\n${target()}`);
  }

  // ---- progress figures ----
  function startMeter(action: string, request: Task): void {
    stopMeterTimer();
    meter = null;
    devices.setTaskMeter("");
    if (action !== "upgrade" && action !== "group") return;
    const size = Number(firmware.image()?.Size) || 0;
    meter = new ProgressMeter(size, action === "group" ? 1 : request.Devices.length, Date.now());
    meterTimer = setInterval(showMeter, kMeterTickMs);
  }

  function stopMeterTimer(): void {
    if (meterTimer !== null) clearInterval(meterTimer);
    meterTimer = null;
  }

  function showMeter(): void {
    if (!meter) return;
    devices.setTaskMeter(`全部：${meterText(meter.task(Date.now()))}`);
    devices.render(state);
  }

  function showSearchStep(step: SearchStep): void {
    const found = state.devices.size;
    const left = Math.max(0, Number(step.WindowMs) - Number(step.ElapsedMs));
    devices.setTaskMeter(
      `正在搜索 ${hexByte(step.Address)}（第 ${step.Index}/${step.Count} 个地址）· ${step.Baud} bps · 已发现 ${found} 台 · 搜索窗口剩余 ${formatDuration(left)}`,
    );
  }

  async function startTask(action: string): Promise<void> {
    if (state.busy || state.hostBusy || state.preparing) {
      if (kSearchActions.has(action) && state.busy && state.activeAction === action) await stopTask();
      return;
    }
    state.preparing = true;
    refresh();
    try {
      await run(async () => {
        // The confirmations see the request as it stands when the button was pressed.
        const request = taskRequest(action);
        if (!(await confirmStart(action, request))) return;
        if (action === "upgrade" || action === "group") {
          logView.follow();
          ctx.settings.request();
        }
        logView.flushSerialText(true);
        state.busy = true;
        state.activeAction = action;
        state.stopping = false;
        operationsPanel?.reset();
        if (kSearchActions.has(action)) {
          state.devices.clear();
          state.selected.clear();
          state.currentDevice = "";
        }
        for (const entry of state.devices.values()) entry.outcome = "";
        startMeter(action, request);
        devices.setTaskLine("任务运行中");
        refresh();
        try {
          await ctx.app.Start(request);
        } catch (err) {
          const text = errorText(err);
          state.busy = false;
          state.activeAction = "";
          state.stopping = false;
          logView.addLine("error", `任务未启动：${text}`);
          stopMeterTimer();
          devices.setTaskMeter("");
          devices.setTaskLine("任务未启动", "failed");
          ctx.banner.show(text, "warning");
        }
      });
    } finally {
      state.preparing = false;
      refresh();
    }
  }

  async function stopTask(): Promise<void> {
    if (!state.busy || state.stopping) return;
    state.stopping = true;
    refresh();
    try {
      await ctx.app.Stop();
    } catch (err) {
      state.stopping = false;
      refresh();
      report(errorText(err));
    }
  }

  // ---- backend events ----
  ctx.on("device", (device: Device) => {
    if (!isRecord(device)) return;
    mergeDevice(state, device);
    refresh();
  });
  ctx.on("progress", (device: Device, percent: number, status: string) => {
    const entry = isRecord(device) ? state.devices.get(deviceKey(device)) : undefined;
    const phase = String(status ?? "");
    if (entry) {
      entry.progress = Number(percent);
      entry.status = phase;
      entry.outcome = percent < 0 ? "failed" : percent >= 100 ? "done" : "";
    }
    if (isRecord(device)) meter?.report(deviceKey(device), Number(percent), Date.now());
    devices.setTaskLine(percent >= 0 ? `${percent}% · ${phase}` : phase);
    if (meter) devices.setTaskMeter(`全部：${meterText(meter.task(Date.now()))}`);
    refresh();
  });
  ctx.on("search-progress", (step: SearchStep) => {
    if (isRecord(step) && state.busy && kSearchActions.has(state.activeAction)) showSearchStep(step);
  });
  ctx.on("finished", (message: string, outcome?: TaskOutcome) => {
    logView.flushSerialText(true);
    const wasSearch = kSearchActions.has(state.activeAction);
    state.busy = false;
    state.stopping = false;
    state.activeAction = "";
    const text = String(message ?? "");
    devices.setTaskLine(text, outcome === "done" ? "done" : outcome === "failed" ? "failed" : "");
    stopMeterTimer();
    if (meter) showMeter();
    else if (wasSearch) devices.setTaskMeter(`已发现 ${state.devices.size} 台设备`);
    if (outcome === "failed") ctx.banner.show(`任务失败：${text}`, "warning");
    refresh();
  });
  ctx.on("connection", (flag: boolean) => {
    state.connected = flag === true;
    connection.fillPorts(listedPorts, params.text("Port"), connectedPort());
    if (!state.connected) {
      logView.resetSerialText();
      state.currentDevice = "";
      operationsPanel?.reset();
    }
    refresh();
  });

  /**
   * A page that starts while the backend already holds a link or runs a task (a reload, a
   * second tab) takes that state over: the link's mode and settings, the connected mark, the
   * running task. Events that arrived meanwhile are newer and win.
   */
  async function adoptBackendState(): Promise<void> {
    let held: SerialStateInfo;
    try {
      held = await ctx.app.SerialState();
    } catch {
      return; // an older backend without the method: the page starts idle as before
    }
    if (!isRecord(held)) return;
    if (held.Connected && !state.connected) {
      if (held.Mode === "serial" || held.Mode === "udp") state.mode = held.Mode;
      if (held.Mode === "serial") {
        params.set("AppBaud", held.AppBaud);
        connection.fillPorts(listedPorts, held.Port, held.Port);
      } else {
        params.set("LocalIP", held.LocalIP);
        params.set("LocalPort", held.LocalPort);
        params.set("RemoteIP", held.RemoteIP);
        params.set("RemotePort", held.RemotePort);
      }
      state.connected = true;
    }
    if (held.Task && !state.busy) {
      state.busy = true;
      state.activeAction = held.Task;
      devices.setTaskLine("任务运行中");
    } else if (held.HostBusy) {
      devices.setTaskLine("串口主机操作进行中");
    }
    refresh();
  }

  // ---- start-up: lists, journal line, table, rules, preview ----
  refresh();
  void (async () => {
    await refreshPorts();
    await adoptBackendState();
    try {
      const ips = (await ctx.app.LocalIPs());
      if (Array.isArray(ips)) connection.fillLocalIPs(ips);
    } catch {
      // no suggestions then; the field still takes any address
    }
    await run(readProfiles);
    await logView.addSessionLine();
    refresh();
    await firmware.preview();
  })();

  return {
    run,
    state,
    log: logView,
    refresh,
    setHostBusy(busy) {
      state.hostBusy = busy;
      if (!busy) logView.queueTail();
      refresh();
    },
    setDirectBusy(busy) {
      state.directBusy = busy;
      refresh();
    },
    param: (key) => params.read(key),
    setOperationsPanel(panel) {
      operationsPanel = panel;
      upgradePane.append(panel.element);
      panel.render();
    },
  };
}
