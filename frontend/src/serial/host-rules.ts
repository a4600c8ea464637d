// The serial RCU host panel's rules without the page: when it may operate, its target and
// status texts, where an operation's status goes and what it reads when done, the debug state
// line and the model form's check.

import type { Device, SerialHostModels, SerialHostRequest } from "../backend-api";
import { hexByte, type SerialState } from "./state";

export type HostAction = SerialHostRequest["Action"];
export type HostTab = "params" | "debug" | "registers" | "controls";
/** The pages that keep a status: the four tabs and the raw register view. */
export type HostPage = HostTab | "raw";

/** Device type of an RCU host on the bus. */
export const kRcuHostKind = 0x1a;

export function isRcuHost(d: Device | undefined): d is Device {
  return d !== undefined && d.Kind === kRcuHostKind;
}

export function currentDevice(s: Readonly<SerialState>): Device | undefined {
  return s.currentDevice ? s.devices.get(s.currentDevice)?.device : undefined;
}

/** Something runs that a host operation may not overlap. */
export function hostBlocked(s: Readonly<SerialState>, rawSending: boolean): boolean {
  return s.busy || s.hostBusy || s.preparing || s.connecting || rawSending;
}

/** The panel can operate: a serial link to an RCU host's APP area, and nothing else running. */
export function hostReady(s: Readonly<SerialState>, rawSending: boolean): boolean {
  const d = currentDevice(s);
  return s.mode === "serial" && s.connected && isRcuHost(d) && d.Area === "APP" && !hostBlocked(s, rawSending);
}

export function targetLine(d: Device | undefined, port: string): string {
  if (!d) return "点击设备行查看操作";
  const host = isRcuHost(d);
  const name = d.Name || (host ? "RCU 主机" : "设备");
  return `${name} · 列表地址 ${hexByte(d.Address)} · ${d.Area}${host ? ` · 串口直连 ${port}` : ""}`;
}

/** The status line: why the host cannot be used, else the shown page's status. */
export function statusLine(s: Readonly<SerialState>, pageStatus: string): string {
  const d = currentDevice(s);
  if (!isRcuHost(d)) return "";
  if (d.Area !== "APP") return "请在 APP 区使用主机操作";
  if (!s.connected) return "请打开串口直连";
  return pageStatus;
}

export function pageOf(action: HostAction): HostPage {
  switch (action) {
    case "device-control":
      return "controls";
    case "read-registers":
    case "write-register":
      return "raw";
    case "read-register-fields":
    case "write-register-fields":
    case "restart-network":
      return "registers";
    case "set-debug":
      return "debug";
    default:
      return "params";
  }
}

export function runningText(action: HostAction): string {
  switch (action) {
    case "device-control":
      return "正在发送设备控制命令…";
    case "restart-network":
      return "正在请求重启网络…";
    case "set-debug":
      return "正在设置调试输出…";
    case "write-register":
    case "write-register-fields":
      return "正在写入寄存器…";
    case "write-models":
      return "正在写入并回读…";
    default:
      return "正在读取…";
  }
}

/** The status once done: the host's message, else the action's own text. */
export function doneText(action: HostAction, message: string, mask: number, serialTextShown: boolean): string {
  if (message) return message;
  if (action === "set-debug") return mask !== 0 && !serialTextShown ? "已收到主机调试设置回显，勾选「串口文本」可查看输出" : "已收到主机调试设置回显";
  if (action === "write-register" || action === "write-register-fields" || action === "write-models") return "写入完成，回读一致";
  return "读取完成";
}

export const kDebugCategories: readonly { key: string; label: string }[] = [
  { key: "system", label: "系统" },
  { key: "network", label: "网络" },
  { key: "device", label: "设备" },
  { key: "logic", label: "逻辑" },
  { key: "extra", label: "临时调试" },
  { key: "mqtt", label: "MQTT" },
  { key: "action", label: "执行条件" },
];
export const kDebugAll = 0x7f;

export function debugStateLine(mask: number | null): string {
  if (mask === null) return "当前状态未知";
  if (mask === 0) return "已确认全部关闭";
  if (mask === kDebugAll) return "已确认全部开启";
  let n = 0;
  for (let bit = 0; bit < 7; bit++) if (mask & (1 << bit)) n++;
  return `已确认 ${n} 类开启`;
}

export interface ModelChange {
  /** Only the members that change. */
  models: Partial<SerialHostModels>;
  /** "主机模块 old → new" per change. */
  notes: string[];
}

/**
 * The changed models of the form (inputs trimmed): each changed one must be 1 to 63 printable
 * ASCII characters. No change gives an empty `models`.
 */
export function modelChange(current: SerialHostModels, module: string, board: string): ModelChange {
  const change: ModelChange = { models: {}, notes: [] };
  const rows: [keyof SerialHostModels, string, string][] = [
    ["Module", "主机模块", module.trim()],
    ["Board", "主板", board.trim()],
  ];
  for (const [member, label, value] of rows) {
    const old = current[member] ?? "";
    if (value === old) continue;
    if (!/^[ -~]{1,63}$/.test(value)) throw new Error(`${label}型号须为 1～63 个可打印 ASCII 字符`);
    change.models[member] = value;
    change.notes.push(`${label} ${old || "未设置"} → ${value}`);
  }
  return change;
}
