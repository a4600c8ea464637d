// The serial tool workspace ("串口工具", settings key `burning`). Its panes (the dock, the
// settings sidebar, the upgrade pane and the communication pane) are built into
// #serial-workspace by this module. For now it keeps the serial link pill in step with the
// "connection" event and gives the workspace its error wrapper.

import type { PageContext } from "./context";
import { createErrorWrapper, type ActionRunner } from "./errors";

export type LinkMode = "serial" | "udp";

export interface SerialWorkspace {
  /** Runs a user action of this workspace; its error goes to the banner. */
  run: ActionRunner;
}

export function mountSerialWorkspace(ctx: PageContext): SerialWorkspace {
  const state = {
    mode: (ctx.settings.loaded.mode === "udp" ? "udp" : "serial") as LinkMode,
    connected: false,
  };
  const run = createErrorWrapper((text) => ctx.banner.show(text, "warning"));

  function renderLinkStatus(): void {
    const text = !state.connected ? "未连接" : state.mode === "udp" ? "UDP 已连接" : "串口已连接";
    ctx.frame.setLinkStatus(text, state.connected);
  }

  ctx.on("connection", (flag: unknown) => {
    state.connected = flag === true;
    renderLinkStatus();
  });
  renderLinkStatus();
  return { run };
}
