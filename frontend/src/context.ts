// What every page area is given when it is mounted: the backend, the shared pieces and the
// frame. Areas keep their own state; they meet only through these.

import type { Banner } from "./banner";
import type { AppApi, Subscribe } from "./backend-api";
import type { Confirm } from "./confirm";
import type { Frame } from "./frame";
import type { SettingsStore } from "./settings";
import type { WindowOps } from "./window-ops";

export interface PageContext {
  app: AppApi;
  /** Subscribes to a backend event; returns the function that unsubscribes. */
  on: Subscribe;
  banner: Banner;
  confirm: Confirm;
  settings: SettingsStore;
  frame: Frame;
  window: WindowOps;
}
