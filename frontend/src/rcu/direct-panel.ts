// The direct network panel inside the network settings card, joined to the RCU workspace: its
// errors go to the workspace's pane and banner, its working flag to both workspaces.

import type { DirectConfig } from "../backend-api";
import { mountDirectPanel } from "../panels/direct-network";
import type { RcuPanel, RcuTabContext } from "./context";

export function mountDirectTab(el: HTMLElement, tab: RcuTabContext): RcuPanel {
  const s = tab.state;
  const panel = mountDirectPanel(el, {
    app: tab.page.app,
    banner: tab.page.banner,
    confirm: tab.page.confirm,
    run: tab.run,
    networkOpen: () => s.opened,
    rcuBusy: () => s.busy || s.preparing || s.connecting,
    setWorking: (flag) => tab.setDirectWorking(flag),
    refreshLocalAddresses: (preferred) => tab.refreshLocalAddresses(preferred),
    setTargetIP: (text) => tab.setTargetIP(text),
    saved: () => tab.settingsMember("direct"),
    store: (record: DirectConfig) => tab.setSettingsMember("direct", record),
    requestSave: () => tab.requestSave(),
    saveNow: () => tab.saveNow(),
  });
  void panel.start();
  return { render: panel.render, refreshAdapters: panel.refreshAdapters };
}
