// The task buttons of the serial workspace (device list and single commands) and their
// enabling rule. A press on "搜索设备" or "Boot 搜索" while that same search runs is a stop.

import { button } from "./card";
import { kSearchActions, kSingleCommands, type SerialState } from "./state";

export interface TaskButtonDef {
  action: string;
  text: string;
  title?: string;
}

export const kDeviceTaskButtons: readonly TaskButtonDef[] = [
  { action: "boot", text: "Boot 搜索" },
  { action: "search", text: "搜索设备" },
  { action: "group", text: "群组升级" },
  { action: "upgrade", text: "升级勾选设备", title: "升级已勾选的设备" },
];

export const kSingleCommandButtons: readonly TaskButtonDef[] = [
  { action: "readFlash", text: "读取 Flash" },
  { action: "eraseFlash", text: "擦除 Flash" },
  { action: "readEEPROM", text: "读取 EEPROM" },
  { action: "eraseEEPROM", text: "擦除 EEPROM" },
  { action: "setApp", text: "设置 APP 波特率" },
  { action: "jump", text: "跳转区域" },
  { action: "check", text: "校验" },
];

export function taskButton(def: TaskButtonDef, className = "button"): HTMLButtonElement {
  const b = button(def.text, { "data-task": def.action }, className);
  b.dataset.text = def.text;
  if (def.title) b.title = def.title;
  return b;
}

/** Applies the enabling rule to one task button. */
export function renderTaskButton(b: HTMLButtonElement, s: SerialState): void {
  const action = b.dataset.task!;
  const stopsOwnSearch = kSearchActions.has(action) && s.busy && s.activeAction === action;
  const blocked = s.preparing || s.connecting || s.hostBusy;
  b.classList.toggle("button--danger", stopsOwnSearch && !blocked);
  if (stopsOwnSearch && !blocked) {
    b.textContent = s.stopping ? "正在停止…" : "停止任务";
    b.setAttribute("aria-label", "停止当前搜索任务");
    b.disabled = s.stopping;
    return;
  }
  b.textContent = b.dataset.text!;
  b.removeAttribute("aria-label");
  b.disabled =
    blocked ||
    !s.connected ||
    s.busy ||
    (kSingleCommands.has(action) && s.mode === "udp") ||
    ((action === "group" || action === "upgrade") && (s.file === "" || s.selected.size === 0));
}
