// The "设备操作" panel under the serial device table (`serial-device-panel`): the current
// device's target line and, for an RCU host reached over the serial port, four pages of host
// maintenance (models and MAC, debug output, register fields and raw registers, local device
// control) run through `SerialHostOperation`. One operation at a time; it and a burning task
// never overlap. The panel forgets everything when a task starts, the link drops or another
// device becomes current.

import type { AppApi, SerialHostRequest, SerialHostResult, SerialRegisterField, Subscribe } from "../backend-api";
import type { Banner } from "../banner";
import type { Confirm } from "../confirm";
import { element } from "../dom";
import { errorText, type ActionRunner } from "../errors";
import { mountDeviceControl } from "../panels/device-control";
import { registerFields } from "../panels/register-fields";
import { applyFieldValues, clearFieldState, emptyFieldState, hasEdits, hex, kRawGroup, overlapsCredentials } from "../panels/register-rules";
import { mountRegisterTools } from "../panels/register-tools";
import { mountDebugPage, mountParamsPage, type HostPanelState } from "./host-pages";
import {
  currentDevice,
  doneText,
  hostBlocked,
  hostReady,
  isRcuHost,
  pageOf,
  runningText,
  statusLine,
  targetLine,
  type HostAction,
  type HostPage,
  type HostTab,
} from "./host-rules";
import type { SerialState } from "./state";

export interface HostPanelDeps {
  app: AppApi;
  on: Subscribe;
  banner: Banner;
  confirm: Confirm;
  state: Readonly<SerialState>;
  /** The serial workspace's error wrapper (error line and banner). */
  run: ActionRunner;
  addLine(kind: "info" | "error", text: string): void;
  setHostBusy(busy: boolean): void;
  port(): string;
  /** The workspace's "等待回复" in ms. */
  timeoutMs(): number;
  rawSending(): boolean;
  serialTextShown(): boolean;
  /** The serial workspace's region: it takes the register focus layout. */
  region: HTMLElement;
}

export interface SerialHostPanel {
  readonly element: HTMLElement;
  render(): void;
  reset(): void;
}

const kTabs: readonly { tab: HostTab; label: string }[] = [
  { tab: "params", label: "主机参数" },
  { tab: "debug", label: "调试输出" },
  { tab: "registers", label: "映射寄存器" },
  { tab: "controls", label: "设备控制" },
];

const isFieldAction = (a: HostAction) => a === "read-register-fields" || a === "write-register-fields";

export function mountSerialHostPanel(deps: HostPanelDeps): SerialHostPanel {
  const s = deps.state;
  const host: HostPanelState = { models: null, mac: null, debugMask: null, formOpen: false };
  const fieldState = emptyFieldState();
  const statuses: Record<HostPage, string> = { params: "", debug: "", registers: "", raw: "", controls: "" };
  let registers: SerialHostResult["Registers"] = [];
  let fields: SerialRegisterField[] = [];
  let tab: HostTab = "params";
  // The device the panel's state belongs to; another one resets it.
  let drawnDevice = s.currentDevice;
  let firmwareDetails = false;

  const ready = () => hostReady(s, deps.rawSending());
  const deviceKey = () => s.currentDevice;

  // ---- running an operation ----
  async function operate(action: HostAction, extra: Partial<SerialHostRequest> = {}): Promise<void> {
    const device = currentDevice(s);
    if (!device || !ready()) return;
    const page = pageOf(action);
    deps.setHostBusy(true);
    if (page === "raw") registers = [];
    statuses[page] = runningText(action);
    render();
    try {
      const result = await deps.app.SerialHostOperation({ Device: device, Action: action, TimeoutMS: deps.timeoutMs(), ...extra });
      // A result that arrives after the link closed belongs to nothing any more.
      if (!s.connected) return;
      apply(action, result, extra);
      statuses[page] = doneText(action, result?.Message ?? "", host.debugMask ?? 0, deps.serialTextShown());
      deps.addLine("info", `RCU 主机：${statuses[page]}`);
    } catch (err) {
      if (action === "set-debug") host.debugMask = null;
      if (action === "write-models") {
        host.models = null;
        host.formOpen = false;
      }
      statuses[page] = errorText(err);
      throw err;
    } finally {
      deps.setHostBusy(false);
      render();
    }
  }

  function apply(action: HostAction, r: SerialHostResult, request: Partial<SerialHostRequest>): void {
    if (action === "set-debug") host.debugMask = Number(r.DebugMask);
    else if (action === "read-mac") host.mac = r.MAC;
    else if (action === "read-registers" || action === "write-register") registers = r.Registers ?? [];
    else if (action === "read-models" || action === "write-models") {
      host.models = r.Models ?? null;
      host.formOpen = false;
    } else if (isFieldAction(action)) {
      const written = action === "write-register-fields" ? (request.FieldEdits ?? []).map((e) => e.ID) : null;
      applyFieldValues(fieldState, r.FieldValues, written);
      tools.redraw();
    }
    for (const page of pages) page.applied?.(action);
  }

  // ---- elements ----
  const target = element("p", { id: "serial-device-target", className: "host-target" });
  const tabBar = element("div", { className: "host-tabs", attrs: { role: "tablist", "aria-label": "主机操作" } });
  const tabButtons = kTabs.map(({ tab: t, label }) => {
    const b = element("button", { id: `serial-host-tab-${t}`, className: "host-tab", text: label, attrs: { role: "tab", "data-tab": t } });
    b.type = "button";
    return b;
  });
  tabBar.append(...tabButtons);
  const status = element("p", { id: "serial-host-status", className: "host-status", attrs: { role: "status" } });

  const pageDeps = {
    state: host,
    ready,
    operate,
    setStatus: (text: string) => {
      statuses.params = text;
      render();
    },
    deviceKey,
    port: deps.port,
    confirm: deps.confirm,
    run: deps.run,
  };
  const params = mountParamsPage(pageDeps);
  const debug = mountDebugPage(pageDeps);
  const pages = [params, debug];

  const tools = mountRegisterTools({
    ids: {
      group: "serial-register-group",
      selectAll: "serial-register-select-all",
      readSelected: "serial-register-read-selected",
      read: "serial-register-read",
      readAll: "serial-register-read-all",
      write: "serial-register-write",
      reset: "serial-register-reset",
      restart: "serial-network-restart",
      reveal: "serial-register-reveal",
      rows: "serial-register-rows",
      status: "",
      raw: "serial-register-raw",
      offsets: "serial-register-offsets",
      value: "serial-register-value",
      rawRead: "serial-register-raw-read",
      rawWrite: "serial-register-raw-write",
      rawRows: "serial-register-raw-rows",
    },
    raw: {
      offsetsPlaceholder: "例如 0014, 0038, 0044",
      valuePlaceholder: "例如 12345678",
      readLabel: "读取寄存器",
      writeLabel: "写入寄存器",
      help: "偏移范围 0000–0FFC。读取最多 10 项，以空格或逗号分隔。写入限单项。",
      headers: ["偏移", "32 位值", "地址递增顺序字节"],
      maxOffsets: 10,
      offsetsError: "请输入 1～10 个十六进制寄存器偏移，范围 0000～0FFC",
      writeError: "写入需要一个寄存器偏移及 1～8 位十六进制值",
    },
    note: "",
    clearRawOnGroupChange: false,
    fields: () => fields,
    state: () => fieldState,
    target: deviceKey,
    ready,
    status: () => "",
    rawResults: () => registers ?? [],
    questions: {
      writeFields: (list) => [`确认写入 ${list.length} 项寄存器字段？`, `${deps.port()} 直连的 RCU。修改字段：${list.map((f) => f.Name).join("、")}`],
      restart: (anyEdits) => [
        "确认重启主机网络？",
        `${deps.port()} 直连的 RCU，网络通信将短暂中断。${anyEdits ? "未写入的配置修改不会随本操作提交。" : ""}`,
      ],
      rawWrite: (offset, value, shown) => [
        "确认写入 RCU 寄存器？",
        `${deps.port()} 直连的 RCU，偏移 0x${hex(offset, 4)}${shown ? `，写入值 0x${hex(value, 8)}。` : "。写入后将自动回读。"}`,
      ],
    },
    showsRawValue: (offset) => !overlapsCredentials(offset),
    confirm: deps.confirm,
    run: deps.run,
    warn: (text) => deps.banner.show(text, "warning"),
    send: (op) => operate(op.Action, op),
    anyEdits: () => hasEdits(fieldState),
  });

  const controlsBox = element("div", { id: "serial-device-control" });
  const control = mountDeviceControl(
    controlsBox,
    async (request) => {
      if (!ready()) throw new Error("请选择 APP 区的 RCU 主机并等待当前操作结束");
      await operate("device-control", { Control: request });
      // Without progress reports the finished operation still settles the send it carried.
      control.complete({ Message: statuses.controls, Sent: 1, Total: 1, Acknowledged: false });
    },
    (text) => void deps.run(() => Promise.reject(new Error(text))),
  );

  const pageBoxes: Record<HostTab, HTMLElement> = {
    params: params.element,
    debug: debug.element,
    registers: tools.element,
    controls: controlsBox,
  };
  for (const [t, box] of Object.entries(pageBoxes)) {
    box.setAttribute("role", "tabpanel");
    box.setAttribute("aria-labelledby", `serial-host-tab-${t}`);
    box.classList.add("host-page-box");
  }
  const hostPart = element("div", { id: "serial-host-panel", className: "host-panel" }, tabBar, status, ...Object.values(pageBoxes));
  const root = element(
    "section",
    { id: "serial-device-panel", className: "card serial-card host-operations" },
    element("header", { className: "card-head" }, element("div", { className: "card-heading" }, element("div", {}, element("h3", { text: "设备操作" }), target))),
    element("div", { className: "card-body" }, hostPart),
  );

  // The firmware card's field row gives way to the registers while they have the focus.
  const detailsButton = element("button", { id: "serial-firmware-details", className: "button button--small", text: "展开固件设置" });
  detailsButton.type = "button";
  detailsButton.addEventListener("click", () => {
    firmwareDetails = !firmwareDetails;
    render();
  });
  function placeDetailsButton(): void {
    const tools = deps.region.querySelector("#firmware-card .card-tools");
    if (tools && detailsButton.parentElement !== tools) tools.prepend(detailsButton);
  }

  // ---- tabs ----
  function choose(t: HostTab, focus = false): void {
    tab = t;
    render();
    if (focus) tabButtons[kTabs.findIndex((k) => k.tab === t)]!.focus();
  }
  tabBar.addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLButtonElement>("button[data-tab]");
    if (b) choose(b.dataset.tab as HostTab);
  });
  tabBar.addEventListener("keydown", (e) => {
    const i = kTabs.findIndex((k) => k.tab === tab);
    const n = kTabs.length;
    const next = { ArrowRight: (i + 1) % n, ArrowLeft: (i + n - 1) % n, Home: 0, End: n - 1 }[e.key];
    if (next === undefined) return;
    e.preventDefault();
    choose(kTabs[next]!.tab, true);
  });

  // ---- rendering ----
  function render(): void {
    if (s.currentDevice !== drawnDevice) {
      drawnDevice = s.currentDevice;
      reset();
      return;
    }
    const device = currentDevice(s);
    const isHost = isRcuHost(device);
    const isReady = ready();
    root.hidden = s.mode !== "serial";
    hostPart.hidden = !isHost;
    target.textContent = targetLine(device, deps.port());
    target.title = target.textContent;
    tabButtons.forEach((b, i) => {
      const selected = kTabs[i]!.tab === tab;
      b.setAttribute("aria-selected", String(selected));
      b.tabIndex = selected ? 0 : -1;
    });
    for (const [t, box] of Object.entries(pageBoxes)) box.hidden = t !== tab;
    const page = tab === "registers" && tools.group() === kRawGroup ? "raw" : tab;
    status.textContent = statusLine(s, statuses[page]);
    status.hidden = tab === "controls" || status.textContent === "";
    params.render();
    debug.render();
    tools.render();
    const connected = s.connected && s.mode === "serial";
    control.setState(
      isReady,
      device && connected ? `串口直连 · ${deps.port()} · 主机本地设备` : "请选择 APP 区的 RCU 主机",
      hostBlocked(s, deps.rawSending()),
      connected ? `${deps.port()}:${s.currentDevice}` : "",
    );
    // Register focus: the device table shrinks and the firmware fields fold away.
    const focus = s.mode === "serial" && isHost && device.Area === "APP" && (tab === "registers" || tab === "controls");
    deps.region.classList.toggle("is-register-focus", focus);
    deps.region.classList.toggle("shows-firmware-details", focus && firmwareDetails);
    placeDetailsButton();
    detailsButton.hidden = !focus;
    detailsButton.textContent = firmwareDetails ? "收起固件设置" : "展开固件设置";
    detailsButton.setAttribute("aria-expanded", String(firmwareDetails));
  }

  function reset(): void {
    control.reset();
    host.models = null;
    host.mac = null;
    host.debugMask = null;
    host.formOpen = false;
    for (const page of Object.keys(statuses) as HostPage[]) statuses[page] = "";
    tab = "params";
    registers = [];
    clearFieldState(fieldState);
    for (const page of pages) page.reset();
    tools.targetChanged();
    drawnDevice = s.currentDevice;
    render();
  }

  deps.on("serial-control-progress", (result) => {
    control.complete(result);
    statuses.controls = String(result?.Message ?? "");
    render();
  });
  void deps.run(async () => {
    fields = await registerFields(deps.app);
    tools.setFields();
  });
  render();
  return { element: root, render, reset };
}
