// Card "02 通信参数" (addresses, time-outs, retries; the pass-through parameters in UDP mode)
// and the collapsible "独立命令" card with the bootloader's single commands.

import { card, fieldGrid } from "./card";
import type { SerialState } from "./state";
import { kSingleCommandButtons, renderTaskButton, taskButton } from "./task-buttons";

export interface ParametersCards {
  readonly elements: HTMLElement[];
  render(state: SerialState): void;
}

const kAddressKeys = ["From", "Start", "Range", "Kind", "BootTimeout", "Valid", "Timeout", "Repeat", "Interval"];
const kPassThroughKeys = ["Channel", "Duration", "ForwardTimeout"];
const kAdvancedKeys = ["ReadAddress", "ReadLength", "Region", "CheckStart", "CheckEnd", "CheckValue"];

export function mountParametersCards(): ParametersCards {
  const params = card("parameters-card", "02", "通信参数", "地址、超时与重发");
  const passThrough = fieldGrid(kPassThroughKeys, "field-grid pass-through-fields");
  params.body.append(fieldGrid(kAddressKeys), passThrough);

  const advanced = document.createElement("details");
  advanced.id = "advanced";
  advanced.className = "card serial-card advanced-card";
  const summary = document.createElement("summary");
  summary.className = "card-head";
  summary.innerHTML = '<div class="card-heading"><span class="card-badge card-badge--muted">⋯</span><div><h3>独立命令</h3><p class="card-subtitle">读取、擦除、跳转与校验（仅串口直连）</p></div></div><span class="disclosure" aria-hidden="true"></span>';
  const body = document.createElement("div");
  body.className = "card-body";
  const commands = document.createElement("div");
  commands.className = "command-grid";
  const buttons = kSingleCommandButtons.map((def) => taskButton(def, "button button--small"));
  commands.append(...buttons);
  body.append(fieldGrid(kAdvancedKeys), commands);
  advanced.append(summary, body);

  const inputs = [...params.root.querySelectorAll<HTMLInputElement | HTMLSelectElement>("input, select"), ...body.querySelectorAll<HTMLInputElement | HTMLSelectElement>("input, select")];

  return {
    elements: [params.root, advanced],
    render(s) {
      passThrough.hidden = s.mode !== "udp";
      for (const i of inputs) i.disabled = s.busy;
      for (const b of buttons) renderTaskButton(b, s);
    },
  };
}
