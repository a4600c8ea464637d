// The controls tab: the device control panel ("rcu-device-control") for the selected host,
// sending each request as an RCU task (`RCUDeviceControl`). The panel forgets its remembered
// outputs whenever the network opens or closes.

import { element } from "../dom";
import { mountDeviceControl } from "../panels/device-control";
import type { RcuPanel, RcuTabContext } from "./context";

export function mountControlsTab(el: HTMLElement, tab: RcuTabContext): RcuPanel {
  const s = tab.state;
  const container = element("div", { id: "rcu-device-control" });
  el.replaceChildren(container);
  const ready = () => s.opened && tab.selectedHost() !== undefined && !tab.busy();

  const panel = mountDeviceControl(
    container,
    async (control) => {
      const host = tab.selectedHost();
      if (!host || !ready()) throw new Error("请先打开网络并选择空闲的 RCU 主机");
      // startTask reports a refused start by throwing, so the panel marks the send unconfirmed.
      await tab.startTask(() => tab.page.app.RCUDeviceControl(host.ID, control));
    },
    (text) => void tab.run(() => Promise.reject(new Error(text))),
  );

  function render(): void {
    const host = tab.selectedHost();
    const text = host ? `UDP 网络 · ${host.IP} · MAC ${host.MAC || "未提供"} · 主机本地设备` : "请选择 RCU 主机";
    panel.setState(ready(), text, tab.busy(), host?.ID ?? "");
  }

  tab.page.on("rcu-connection", () => panel.reset());
  tab.page.on("rcu-control-result", (hostID, result) => {
    if (hostID === s.hostID) panel.complete(result);
  });
  // A task that ended without a result leaves no send pending for ever.
  tab.page.on("rcu-finished", () => panel.complete(null));
  render();
  return { render };
}
