// The register field editor: the row of controls for one named register field (tick box with
// the name, the value control, the note line), used alike by the RCU workspace and the serial
// host panel. "ip" fields get four digit segments, "mac" fields the fixed "34:D0" and four hex
// segments, every other format one text input (masked for protected fields).

import type { SerialRegisterField } from "../backend-api";
import { element } from "../dom";
import {
  cleanIpSegment,
  cleanMacSegment,
  groupTickState,
  hex,
  joinSegments,
  pastedIp,
  pastedMac,
  valueSegments,
  type FieldState,
} from "./register-rules";

export interface FieldRowOptions {
  field: SerialRegisterField;
  state: FieldState;
  showCredentials: boolean;
  /** The panel can operate: without it every control of the row is disabled. */
  ready: boolean;
  /** The row's value as typed (the caller decides whether it is an edit). */
  changed(id: string, value: string): void;
  ticked(id: string, on: boolean): void;
  /** A refused paste: the message for the banner. */
  warn(text: string): void;
}

export interface FieldRow {
  row: HTMLElement;
  inputs: HTMLInputElement[];
  tick: HTMLInputElement;
}

const kIpError = "请输入有效的 IPv4 地址，每段为 0～255";
const kMacError = "MAC 地址须以 34:D0 开头";

/** The note line: offset, read-only mark, an all-FF address, the hint, joined by " · ". */
export function fieldNote(field: SerialRegisterField, readValue: string | undefined): string {
  const parts = [`0x${hex(field.Offset, 4)}`];
  if (field.ReadOnly) parts.push("只读");
  if (field.Format === "ip" && readValue === "255.255.255.255") parts.push("寄存器原始值全 FF");
  if (field.Hint) parts.push(field.Hint);
  return parts.join(" · ");
}

/** Builds the row of one field from the state; typing reports through `changed`. */
export function buildFieldRow(o: FieldRowOptions): FieldRow {
  const f = o.field;
  const read = Object.prototype.hasOwnProperty.call(o.state.values, f.ID);
  const current = o.state.edits[f.ID] ?? o.state.values[f.ID] ?? "";
  const tip = f.Hint || `偏移 0x${hex(f.Offset, 4)}`;

  const tick = element("input", { attrs: { type: "checkbox", "data-tick": f.ID, "aria-label": `勾选 ${f.Name}` } });
  tick.checked = o.state.ticked.has(f.ID);
  tick.disabled = !o.ready;
  tick.addEventListener("change", () => o.ticked(f.ID, tick.checked));

  const row = element("div", { className: "register-row", attrs: { "data-field": f.ID } });
  const label = element("label", { className: "register-name", title: f.Name }, tick, element("span", { text: f.Name }));
  const control = element("div", { className: "register-control" });
  const inputs: HTMLInputElement[] = [];

  function input(aria: string, maxLength: number, className: string): HTMLInputElement {
    const el = element("input", { className, title: tip, attrs: { type: "text", "aria-label": aria, spellcheck: "false", autocomplete: "off" } });
    if (maxLength > 0) el.maxLength = maxLength;
    el.readOnly = f.ReadOnly;
    el.disabled = !o.ready || !read;
    inputs.push(el);
    return el;
  }

  function report(): void {
    const value = f.Format === "ip" || f.Format === "mac" ? joinSegments(f.Format, inputs.map((i) => i.value)) : inputs[0]!.value;
    o.changed(f.ID, value);
    row.classList.toggle("is-pending", f.ID in o.state.edits);
  }

  if (f.Format === "ip" || f.Format === "mac") {
    const isIp = f.Format === "ip";
    const segments = valueSegments(f.Format, current);
    if (!isIp) control.append(element("span", { className: "segment-fixed", text: "34" }), ":", element("span", { className: "segment-fixed", text: "D0" }), ":");
    segments.forEach((value, i) => {
      const seg = input(`${f.Name}第 ${isIp ? i + 1 : i + 3} 段`, isIp ? 3 : 2, "seg-input");
      seg.value = value;
      seg.inputMode = isIp ? "numeric" : "text";
      if (i > 0) control.append(isIp ? "." : ":");
      control.append(seg);
    });
    wireSegments(inputs, isIp, o.warn, report);
  } else {
    const el = input(`${f.Name}的值`, 0, "register-text");
    el.value = current;
    if (f.Protected && !o.showCredentials) el.type = "password";
    el.placeholder = f.Protected && read ? "输入新值" : "请先读取";
    el.addEventListener("input", report);
    control.append(el);
  }

  const note = element("div", { className: "register-note", text: fieldNote(f, o.state.values[f.ID]) });
  note.title = note.textContent ?? "";
  row.append(label, control, note);
  row.classList.toggle("is-pending", f.ID in o.state.edits);
  return { row, inputs, tick };
}

// Typing, separator keys and pasting of a row's segment inputs.
function wireSegments(inputs: HTMLInputElement[], isIp: boolean, warn: (text: string) => void, report: () => void): void {
  const clean = isIp ? cleanIpSegment : cleanMacSegment;
  const separators = isIp ? ["."] : [":", "-"];
  inputs.forEach((seg, i) => {
    seg.addEventListener("input", () => {
      const cleaned = clean(seg.value);
      if (cleaned !== seg.value) seg.value = cleaned;
      report();
    });
    seg.addEventListener("keydown", (e) => {
      if (!separators.includes(e.key)) return;
      e.preventDefault();
      inputs[i + 1]?.focus();
      inputs[i + 1]?.select();
    });
    seg.addEventListener("paste", (e) => {
      const text = e.clipboardData?.getData("text") ?? "";
      // A short paste is typing into this segment; a whole address fills all four.
      const whole = isIp ? text.includes(".") : text.replace(/[:\s-]/g, "").length > 2;
      if (!whole || seg.readOnly) return;
      e.preventDefault();
      const parts = isIp ? pastedIp(text) : pastedMac(text);
      if (!parts) return warn(isIp ? kIpError : kMacError);
      parts.forEach((p, k) => (inputs[k]!.value = p));
      report();
    });
  });
}

/** Sets a group's tick-all box: checked when all are ticked, mixed when some are. */
export function setGroupTick(box: HTMLInputElement, fields: readonly SerialRegisterField[], ticked: ReadonlySet<string>): void {
  const state = groupTickState(fields, ticked);
  box.checked = state === "all";
  box.indeterminate = state === "some";
}
