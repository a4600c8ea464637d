// The device control panel's rules without the page: request validation, and the output
// tracker that remembers, per target and loop, what was last sent and what is unconfirmed.
// The tracker shows what the tool sent, never what the device did.

import type { DeviceControl, DeviceControlResult } from "../backend-api";

export type ControlKind = DeviceControl["Kind"];
export type SwitchKind = "relay" | "do";
export type SwitchAction = "on" | "off";

/** Loops per kind (music has none). */
export const kLoopLimit: Record<ControlKind, number> = { relay: 24, do: 5, dimming: 12, music: 0 };

export const kAudioFolders: readonly string[] = ["音乐", "提示音", "助眠", "门铃", "欢迎词", "助眠－冥想", "助眠－海浪", "助眠－森林"];

const kMusicError = "请选择有效文件夹和 1～9 的整数曲目编号";
const kLoopError = "请选择有效回路";
const kBrightnessError = "亮度须为 0～100 的整数";
const kSwitchError = "请选择开或关";

function intIn(v: unknown, lo: number, hi: number): boolean {
  return typeof v === "number" && Number.isInteger(v) && v >= lo && v <= hi;
}

/** A number field's value: an empty or malformed field is NaN (invalid everywhere). */
export function fieldNumber(text: string): number {
  return text.trim() === "" ? NaN : Number(text);
}

/** Throws the first rule the request breaks; nothing may be sent then. */
export function validateControl(c: DeviceControl): void {
  if (c.Kind === "music") {
    if (!["play", "pause", "single"].includes(c.Action) || !intIn(c.Folder, 0, 7) || !intIn(c.Track, 1, 9)) throw new Error(kMusicError);
    return;
  }
  const limit = kLoopLimit[c.Kind];
  if (limit === undefined) throw new Error(kLoopError);
  const loops = c.Loops ?? [];
  if (loops.length === 0 || loops.length > limit || new Set(loops).size !== loops.length || !loops.every((l) => intIn(l, 1, limit))) {
    throw new Error(kLoopError);
  }
  if (c.Kind === "dimming") {
    if (c.Action !== "set" || !intIn(c.Brightness, 0, 100)) throw new Error(kBrightnessError);
    return;
  }
  if (c.Action !== "on" && c.Action !== "off") throw new Error(kSwitchError);
}

interface LoopMemory {
  /** The last action sent successfully. */
  last: SwitchAction | null;
  /** An action whose outcome is unknown: the next click retries it. */
  unconfirmed: SwitchAction | null;
}

interface PendingSend {
  target: string;
  kind: SwitchKind;
  loop: number;
  action: SwitchAction;
}

export interface ToggleView {
  text: string;
  label: string;
  pressed: "true" | "false" | "mixed";
  title: string;
}

const word = (a: SwitchAction): string => (a === "on" ? "开" : "关");

/** What one panel instance remembers of its immediate outputs. */
export class OutputTracker {
  private memory = new Map<string, LoopMemory>();
  private pendingSend: PendingSend | null = null;

  private key(target: string, kind: SwitchKind, loop: number): string {
    return JSON.stringify([target, kind, loop]);
  }

  private loop(target: string, kind: SwitchKind, loop: number): LoopMemory {
    return this.memory.get(this.key(target, kind, loop)) ?? { last: null, unconfirmed: null };
  }

  get pending(): Readonly<PendingSend> | null {
    return this.pendingSend;
  }

  /** What a click on the loop sends: the unconfirmed action, else the opposite of the last. */
  nextAction(target: string, kind: SwitchKind, loop: number): SwitchAction {
    const m = this.loop(target, kind, loop);
    return m.unconfirmed ?? (m.last === "on" ? "off" : "on");
  }

  /** Records a send as pending; false while another is pending. */
  begin(target: string, kind: SwitchKind, loop: number, action: SwitchAction): boolean {
    if (this.pendingSend) return false;
    this.pendingSend = { target, kind, loop, action };
    return true;
  }

  /** The outcome of the pending send: sent (`Sent` > 0) becomes the last action, else unconfirmed. */
  complete(result: Pick<DeviceControlResult, "Sent"> | null): void {
    const p = this.pendingSend;
    if (!p) return;
    this.pendingSend = null;
    const m = this.loop(p.target, p.kind, p.loop);
    if (result && Number(result.Sent) > 0) this.memory.set(this.key(p.target, p.kind, p.loop), { last: p.action, unconfirmed: null });
    else this.memory.set(this.key(p.target, p.kind, p.loop), { last: m.last, unconfirmed: p.action });
  }

  /** Forgets every remembered output and the pending send. */
  reset(): void {
    this.memory.clear();
    this.pendingSend = null;
  }

  view(target: string, kind: SwitchKind, loop: number): ToggleView {
    const m = this.loop(target, kind, loop);
    const p = this.pendingSend;
    let text: string;
    if (p && p.target === target && p.kind === kind && p.loop === loop) text = `${word(p.action)} · 发送中`;
    else if (m.unconfirmed) text = `${word(m.unconfirmed)} · 未确认`;
    else if (m.last) text = `已发：${word(m.last)}`;
    else text = "未操作";
    const pressed = m.unconfirmed || !m.last ? "mixed" : m.last === "on" ? "true" : "false";
    const title = m.unconfirmed
      ? `上次请求结果未确认，点击重试${m.unconfirmed === "on" ? "开启" : "关闭"}`
      : `点击立即${m.last === "on" ? "关闭" : "开启"}该回路`;
    const label = `${kind === "relay" ? "继电器 " : "DO "}${loop}，${text}`;
    return { text, label, pressed, title };
  }
}

/** A loop's label on its toggle or tick box: two digits, "DO " before digital outputs. */
export function loopLabel(kind: ControlKind, loop: number): string {
  const n = String(loop).padStart(2, "0");
  return kind === "do" ? `DO ${n}` : n;
}
