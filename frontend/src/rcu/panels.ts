// The modules mounted into the RCU host workspace, by mount point. One line per module; a
// mount point without a module stays empty.

import type { RcuMountPoint, RcuPanelMount } from "./context";
import { mountDevicesTab } from "./devices-tab";
import { mountInfoTab } from "./info-tab";

export const kPanelMounts: Partial<Record<RcuMountPoint, RcuPanelMount>> = {
  info: mountInfoTab,
  devices: mountDevicesTab,
};
