// Card "01 串口设置": the mode switch (serial port or UDP pass-through), the port list with
// "刷新", the UDP fields, the three baud rates, the protocol and the connect button.

import { button, card, collapseButton, datalist, fieldGrid, fillDatalist } from "./card";
import type { LinkMode, PortOption } from "../backend-api";
import { kBaudSuggestions, portOptions } from "./params";
import type { SerialState } from "./state";

export interface ConnectionCard {
  readonly element: HTMLElement;
  /** Rebuilds the port list, keeping `preferred` selected; `connectedPort` is the open link's port. */
  fillPorts(ports: readonly PortOption[], preferred: string, connectedPort?: string): void;
  fillLocalIPs(ips: readonly string[]): void;
  render(state: SerialState): void;
}

export interface ConnectionCardDeps {
  chooseMode(mode: LinkMode): void;
  refreshPorts(): void;
  connect(): void;
}

export function mountConnectionCard(deps: ConnectionCardDeps): ConnectionCard {
  const { root, head, body } = card("connection-card", "01", "串口设置", "选择设备接入方式");
  head.append(collapseButton("settings", "收起串口设置"));

  const modes = document.createElement("div");
  modes.className = "segmented";
  modes.setAttribute("role", "group");
  modes.setAttribute("aria-label", "接入方式");
  const serialMode = button("串口直连", { "data-mode": "serial", "aria-pressed": "false" }, "segment");
  const udpMode = button("UDP 透传", { "data-mode": "udp", "aria-pressed": "false" }, "segment");
  modes.append(serialMode, udpMode);

  const portRow = fieldGrid(["Port"], "field-row port-row");
  const refresh = button("刷新", { id: "refresh-ports", title: "刷新串口" });
  portRow.append(refresh);
  const udpFields = fieldGrid(["LocalIP", "LocalPort", "RemoteIP", "RemotePort"], "field-grid udp-fields");
  const bauds = fieldGrid(["AppBaud", "BootBaud", "UpgradeBaud"]);
  const protocol = document.createElement("label");
  protocol.className = "field";
  protocol.innerHTML = '<span class="field-label">通信协议</span><input id="protocol" type="text" value="VXA_Bootloader" readonly tabindex="-1">';
  bauds.append(protocol);
  const localIPs = datalist("local-ip-suggestions", ["0.0.0.0"]);
  const connect = button("打开连接", { id: "connect" }, "button button--primary button--block");
  body.append(modes, portRow, udpFields, bauds, connect, localIPs, datalist("baud-suggestions", kBaudSuggestions));

  const q = <T extends HTMLElement>(id: string) => root.querySelector<T>(`#${id}`)!;
  const port = q<HTMLSelectElement>("Port");
  const connectionFields = ["Port", "LocalIP", "LocalPort", "RemoteIP", "RemotePort", "AppBaud"].map((id) => q<HTMLInputElement>(id));
  const otherFields = ["BootBaud", "UpgradeBaud"].map((id) => q<HTMLInputElement>(id));

  root.addEventListener("click", (e) => {
    const target = (e.target as Element).closest("button");
    if (!target || target.disabled) return;
    if (target.dataset.mode) deps.chooseMode(target.dataset.mode as LinkMode);
    else if (target === refresh) deps.refreshPorts();
    else if (target === connect) deps.connect();
  });

  return {
    element: root,
    fillPorts(ports, preferred, connectedPort = "") {
      port.replaceChildren(...portOptions(ports, preferred, connectedPort).map((o) => new Option(o.label, o.value)));
      port.value = preferred;
      // No preferred port yet (a first start): the first port listed, not an empty choice.
      if (port.selectedIndex < 0 || port.value !== preferred) port.selectedIndex = 0;
    },
    fillLocalIPs(ips) {
      fillDatalist(localIPs, ips);
    },
    render(s) {
      const locked = s.connected || s.connecting || s.busy;
      for (const [b, mode] of [[serialMode, "serial"], [udpMode, "udp"]] as const) {
        b.setAttribute("aria-pressed", String(s.mode === mode));
        b.disabled = locked;
      }
      portRow.hidden = s.mode !== "serial";
      udpFields.hidden = s.mode !== "udp";
      for (const f of connectionFields) f.disabled = locked;
      refresh.disabled = locked;
      for (const f of otherFields) f.disabled = s.busy;
      connect.textContent = s.connected ? "关闭连接" : "打开连接";
      connect.classList.toggle("button--primary", !s.connected);
      connect.disabled = s.busy || s.hostBusy || s.preparing || s.connecting || s.directBusy;
    },
  };
}
