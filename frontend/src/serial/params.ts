// The serial workspace's parameter controls. Each key is at once the control's id, the member
// of the task request and the member of the saved values. Number keys read as numbers (an
// empty field reads as 0); every other key reads as the text typed, untrimmed.

import type { PortOption } from "../backend-api";

export type ParamGroup = "connection" | "udp" | "baud" | "address" | "passThrough" | "firmware" | "advanced";

export interface ParamDef {
  key: string;
  label: string;
  group: ParamGroup;
  control: "text" | "number" | "select";
  initial: string | number;
  number: boolean;
  options?: readonly { value: string; label: string }[];
  /** Id of the datalist that suggests values. */
  list?: string;
  placeholder?: string;
  readOnly?: boolean;
}

export const kBaudSuggestions = [
  1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 256000, 512000, 1000000, 9216000,
] as const;

const text = (key: string, label: string, group: ParamGroup, initial: string, extra: Partial<ParamDef> = {}): ParamDef => ({
  key,
  label,
  group,
  control: "text",
  initial,
  number: false,
  ...extra,
});
const num = (key: string, label: string, group: ParamGroup, initial: number, extra: Partial<ParamDef> = {}): ParamDef => ({
  key,
  label,
  group,
  control: "number",
  initial,
  number: true,
  ...extra,
});
const choice = (o: [string, string][]) => o.map(([value, label]) => ({ value, label }));

export const kParams: readonly ParamDef[] = [
  { key: "Port", label: "串口", group: "connection", control: "select", initial: "", number: false },
  text("LocalIP", "本地 IP", "udp", "0.0.0.0", { list: "local-ip-suggestions" }),
  num("LocalPort", "本地端口", "udp", 5580),
  text("RemoteIP", "目标 IP", "udp", "", { placeholder: "输入目标 IPv4" }),
  num("RemotePort", "目标端口", "udp", 3341),
  num("AppBaud", "APP 波特率", "baud", 9600, { list: "baud-suggestions" }),
  num("BootBaud", "Boot 波特率", "baud", 2400, { list: "baud-suggestions" }),
  num("UpgradeBaud", "升级波特率", "baud", 115200, { list: "baud-suggestions" }),
  text("From", "本机地址 · HEX", "address", "FE"),
  text("Start", "目标地址 · HEX", "address", "FF"),
  text("Range", "地址范围 · HEX", "address", "1"),
  text("Kind", "设备类型 · HEX", "address", "FF"),
  text("BootTimeout", "Boot 超时 · HEX", "address", "400"),
  text("Valid", "有效时间 · HEX", "address", "3E4"),
  num("Timeout", "等待回复 · ms", "address", 1500),
  num("Repeat", "重发次数", "address", 3),
  num("Interval", "重发间隔 · ms", "address", 1500),
  { key: "Channel", label: "透传串口", group: "passThrough", control: "select", initial: 1, number: true, options: choice([["1", "1"], ["2", "2"]]) },
  num("Duration", "透传持续时间", "passThrough", 200),
  num("ForwardTimeout", "透传回复超时", "passThrough", 1),
  text("BinStart", "BIN 起始地址 · HEX", "firmware", "0"),
  num("DataLength", "数据长度", "firmware", 256, { readOnly: true }),
  num("BlockLength", "块校验长度", "firmware", 512, { readOnly: true }),
  { key: "Storage", label: "存储区域", group: "firmware", control: "select", initial: "Flash", number: false, options: choice([["Flash", "Flash"], ["EEPROM", "EEPROM"]]) },
  text("ReadAddress", "读取地址 · HEX", "advanced", "0"),
  num("ReadLength", "读取长度", "advanced", 512),
  { key: "Region", label: "跳转区域", group: "advanced", control: "select", initial: 1, number: true, options: choice([["1", "Boot"], ["2", "APP"]]) },
  text("CheckStart", "校验起始 · HEX", "advanced", "3E4DDD"),
  text("CheckEnd", "校验结束 · HEX", "advanced", "3E4"),
  text("CheckValue", "校验值 · HEX", "advanced", "3E4"),
];

export type ParamValues = Record<string, string | number>;

type ParamControl = HTMLInputElement | HTMLSelectElement;

/** Builds the control of one parameter (label and field), id = key. */
export function paramField(def: ParamDef): HTMLLabelElement {
  const label = document.createElement("label");
  label.className = "field";
  label.dataset.param = def.key;
  const caption = document.createElement("span");
  caption.className = "field-label";
  caption.textContent = def.label;
  let control: ParamControl;
  if (def.control === "select") {
    const select = document.createElement("select");
    for (const o of def.options ?? []) select.append(new Option(o.label, o.value));
    control = select;
  } else {
    const input = document.createElement("input");
    input.type = def.control;
    input.autocomplete = "off";
    input.spellcheck = false;
    if (def.list) input.setAttribute("list", def.list);
    if (def.placeholder) input.placeholder = def.placeholder;
    if (def.readOnly) {
      input.readOnly = true;
      input.tabIndex = -1;
    }
    control = input;
  }
  control.id = def.key;
  control.name = def.key;
  label.append(caption, control);
  return label;
}

/** Reads and writes the parameter controls found in `root`. */
export class ParamControls {
  private readonly controls = new Map<string, ParamControl>();

  constructor(root: ParentNode) {
    for (const def of kParams) {
      const el = root.querySelector<ParamControl>(`#${def.key}`);
      if (el) this.controls.set(def.key, el);
    }
  }

  control(key: string): ParamControl {
    return this.controls.get(key)!;
  }

  read(key: string): string | number {
    const def = kParams.find((d) => d.key === key)!;
    const value = this.control(key).value;
    if (!def.number) return value;
    const n = value.trim() === "" ? 0 : Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  /** A text parameter's value. */
  text(key: string): string {
    return String(this.read(key));
  }

  /** A number parameter's value. */
  number(key: string): number {
    return Number(this.read(key));
  }

  readAll(): ParamValues {
    const values: ParamValues = {};
    for (const def of kParams) values[def.key] = this.read(def.key);
    return values;
  }

  set(key: string, value: string | number): void {
    this.control(key).value = String(value);
  }

  /** Every control to its saved value where one fits, else to its initial value (the port list is filled later). */
  restore(saved: unknown): void {
    const values = typeof saved === "object" && saved !== null ? (saved as Record<string, unknown>) : {};
    for (const def of kParams) {
      if (def.key === "Port") continue;
      const v = values[def.key];
      const usable = typeof v === "string" || (typeof v === "number" && Number.isFinite(v));
      const el = this.control(def.key);
      el.value = String(usable ? v : def.initial);
      // A list keeps its initial value when the saved one is not among its options.
      if (el instanceof HTMLSelectElement && el.value !== String(v)) el.value = String(def.initial);
    }
  }
}

/**
 * The options of the port list: name + two blanks + description; the preferred port kept. A
 * preferred port that the system does not list is marked "（未连接）", unless it is the port
 * the open link uses (`connectedPort`): that one is marked "（已连接）".
 */
export function portOptions(
  ports: readonly PortOption[],
  preferred: string,
  connectedPort = "",
): { value: string; label: string }[] {
  const options = ports.map((p) => ({ value: p.Name, label: p.Description ? `${p.Name}  ${p.Description}` : p.Name }));
  if (options.length === 0) options.push({ value: "", label: "未检测到串口" });
  if (preferred !== "" && !ports.some((p) => p.Name === preferred)) {
    options.push({ value: preferred, label: `${preferred}${preferred === connectedPort ? "（已连接）" : "（未连接）"}` });
  }
  return options;
}
