// Card "01" "网络设置": the local address list, the search and timing options (most under
// "高级设置"), the history folder, the direct-connection panel's container and the network
// button. It holds the controls; the workspace decides what they do and when they are enabled.

import type { RCUAdapter } from "../backend-api";
import { element } from "../dom";
import { button, card } from "../serial/card";
import { kConfigMembers, type ConfigTexts } from "./network-config";

interface ControlSpec {
  member: keyof ConfigTexts;
  id: string;
  label: string;
  initial: string;
  attrs?: Record<string, string>;
}

const kTextControls: readonly ControlSpec[] = [
  { member: "TargetIP", id: "rcu-search-ip", label: "定向搜索 IP · 可选", initial: "", attrs: { placeholder: "留空广播搜索" } },
  { member: "LocalPort", id: "rcu-port", label: "本地端口 · 0 自动", initial: "0", attrs: { type: "number", min: "0", max: "65535" } },
  { member: "Project", id: "rcu-project", label: "项目编码 · HEX", initial: "0000", attrs: { maxlength: "6" } },
  { member: "SearchSeconds", id: "rcu-search-seconds", label: "搜索间隔 · 秒", initial: "10", attrs: { type: "number", min: "2" } },
  { member: "Timeout", id: "rcu-timeout", label: "超时 · ms", initial: "500", attrs: { type: "number", min: "20" } },
  { member: "Retry", id: "rcu-retry", label: "重试次数", initial: "3", attrs: { type: "number", min: "0", max: "10" } },
  { member: "SaveDir", id: "rcu-save-dir", label: "历史日志目录", initial: "", attrs: { placeholder: "默认 EXE 同目录 rcu-logs" } },
];

export interface NetworkCard {
  element: HTMLElement;
  /** The direct-connection panel's container. */
  directPanel: HTMLElement;
  connectButton: HTMLButtonElement;
  chooseDirButton: HTMLButtonElement;
  refreshButton: HTMLButtonElement;
  /** The eight controls that feed the request. */
  controls: (HTMLInputElement | HTMLSelectElement)[];
  localIP: HTMLSelectElement;
  texts(): ConfigTexts;
  /** Puts back the saved texts that are present (the local address only when listed). */
  restore(saved: Record<string, unknown>): void;
  setText(member: keyof ConfigTexts, text: string): void;
  /** Fills the local address list with `adapters` plus `extra` entries, selecting `value`. */
  fillAddresses(adapters: readonly RCUAdapter[], value: string, extra?: RCUAdapter): void;
}

function field(label: string, control: HTMLElement): HTMLElement {
  return element("label", { className: "field" }, element("span", { className: "field-label", text: label }), control);
}

export function buildNetworkCard(): NetworkCard {
  const { root, body } = card("rcu-network-card", "01", "网络设置", "");
  root.classList.add("rcu-card");
  const localIP = element("select", { id: "rcu-ip" });
  const inputs = new Map<keyof ConfigTexts, HTMLInputElement>();
  const fields = new Map<string, HTMLElement>();
  for (const spec of kTextControls) {
    const input = element("input", { id: spec.id, attrs: { type: "text", autocomplete: "off", spellcheck: "false", ...spec.attrs } });
    input.value = spec.initial;
    inputs.set(spec.member, input);
    fields.set(spec.id, field(spec.label, input));
  }
  const refreshButton = button("刷新网卡", { id: "rcu-refresh-adapters" }, "button button--small button--quiet");
  const chooseDirButton = button("选择目录", { id: "rcu-choose-dir" }, "button button--small");
  const connectButton = button("打开网络", { id: "rcu-connect" }, "button button--primary button--block");
  const directPanel = element("div", { id: "rcu-direct-panel", className: "rcu-direct-panel" });

  const advanced = element(
    "details",
    { className: "rcu-advanced" },
    element("summary", { text: "高级设置" }),
    element(
      "div",
      { className: "field-grid" },
      ...["rcu-search-ip", "rcu-port", "rcu-project", "rcu-search-seconds", "rcu-timeout"].map((id) => fields.get(id)!),
    ),
    element("p", { className: "rcu-note", text: "RCU 目标端口：3341～3345" }),
    element("div", { className: "field-row" }, fields.get("rcu-save-dir")!, chooseDirButton),
  );
  body.append(
    element("div", { className: "field-row" }, field("网卡 / 本地 IP", localIP), refreshButton),
    element("div", { className: "field-row" }, fields.get("rcu-retry")!),
    advanced,
    element("p", { className: "rcu-note", text: "网线直连和局域网使用同一流程。选择连接 RCU 的网卡，电脑与主机须有可达的 IPv4 地址。" }),
    directPanel,
    connectButton,
  );
  fields.get("rcu-retry")!.classList.add("rcu-retry-field");

  function fillAddresses(adapters: readonly RCUAdapter[], value: string, extra?: RCUAdapter): void {
    const entries = extra ? [...adapters, extra] : adapters;
    localIP.replaceChildren(...entries.map((a) => new Option(`${a.Name} / ${a.IP}`, a.IP)));
    localIP.value = value;
    if (localIP.selectedIndex < 0 && localIP.options.length > 0) localIP.selectedIndex = 0;
  }

  return {
    element: root,
    directPanel,
    connectButton,
    chooseDirButton,
    refreshButton,
    controls: [localIP, ...kConfigMembers.filter((m) => m !== "LocalIP").map((m) => inputs.get(m)!)],
    localIP,
    texts() {
      const t = { LocalIP: localIP.value } as ConfigTexts;
      for (const [member, input] of inputs) t[member] = input.value;
      return t;
    },
    restore(saved) {
      for (const [member, input] of inputs) {
        const v = saved[member];
        if (typeof v === "string" || typeof v === "number") input.value = String(v);
      }
    },
    setText(member, text) {
      if (member === "LocalIP") localIP.value = text;
      else inputs.get(member)!.value = text;
    },
    fillAddresses,
  };
}
