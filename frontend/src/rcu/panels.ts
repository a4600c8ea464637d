// The modules mounted into the RCU host workspace, by mount point. One line per module; a
// mount point without a module stays empty.

import type { RcuMountPoint, RcuPanelMount } from "./context";
import { mountControlsTab } from "./controls-tab";
import { mountDevicesTab } from "./devices-tab";
import { mountDirectTab } from "./direct-panel";
import { mountInfoTab } from "./info-tab";
import { mountRegistersTab } from "./registers-tab";

export const kPanelMounts: Partial<Record<RcuMountPoint, RcuPanelMount>> = {
  info: mountInfoTab,
  devices: mountDevicesTab,
  registers: mountRegistersTab,
  controls: mountControlsTab,
  direct: mountDirectTab,
};
