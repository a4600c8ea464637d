// The RCU host workspace ("RCU 主机", settings key `network`). Its regions (network settings,
// host list, function tabs, communication pane) are built into #rcu-workspace by this module.
// For now it keeps the RCU network pill in step with the "rcu-connection" event and gives the
// workspace its error wrapper.

import type { PageContext } from "./context";
import { createErrorWrapper, type ActionRunner } from "./errors";

export interface RcuWorkspace {
  /** Runs a user action of this workspace; its error goes to the banner. */
  run: ActionRunner;
}

export function mountRcuWorkspace(ctx: PageContext): RcuWorkspace {
  const state = { opened: false };
  const run = createErrorWrapper((text) => ctx.banner.show(text, "warning"));

  function renderNetworkStatus(): void {
    ctx.frame.setNetworkStatus(state.opened ? "网络已打开" : "网络未打开", state.opened);
  }

  ctx.on("rcu-connection", (flag: unknown) => {
    state.opened = flag === true;
    renderNetworkStatus();
  });
  renderNetworkStatus();
  return { run };
}
