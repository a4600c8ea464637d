// Showing another tab of the RCU workspace from a tab module (an import or a reloaded history
// file shows the tab of its session).

import type { RcuTabContext } from "./context";
import type { RcuTabName } from "./state";

export function showTab(tab: RcuTabContext, name: RcuTabName): void {
  tab.state.tab = name;
  tab.changed();
  tab.requestSave();
}
