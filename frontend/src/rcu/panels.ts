// The modules mounted into the RCU host workspace, by mount point. One line per module; a
// mount point without a module stays empty.

import type { RcuMountPoint, RcuPanelMount } from "./context";
import { mountControlsTab } from "./controls-tab";
import { mountDevicesTab } from "./devices-tab";
import { mountDirectTab } from "./direct-panel";
import { mountInfoTab } from "./info-tab";
import { mountLogTab } from "./log/log-tab";
import { mountReadProgress } from "./log/read-progress";
import { mountRegistersTab } from "./registers-tab";
import { mountSramTab } from "./sram/sram-tab";
import { mountUpgradeTab } from "./upgrade/upgrade-tab";

export const kPanelMounts: Partial<Record<RcuMountPoint, RcuPanelMount>> = {
  info: mountInfoTab,
  devices: mountDevicesTab,
  registers: mountRegistersTab,
  controls: mountControlsTab,
  direct: mountDirectTab,
  log: mountLogTab,
  sram: mountSramTab,
  upgrade: mountUpgradeTab,
  "read-progress": mountReadProgress,
};
