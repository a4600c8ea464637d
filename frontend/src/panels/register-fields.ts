// The register field definitions, read once from the backend and shared by both workspaces.

import type { AppApi, SerialRegisterField } from "../backend-api";

const loaded = new WeakMap<AppApi, Promise<SerialRegisterField[]>>();

/** The definitions (`SerialRegisterFields`); a failed read is retried by the next caller. */
export function registerFields(app: AppApi): Promise<SerialRegisterField[]> {
  let p = loaded.get(app);
  if (!p) {
    p = app.SerialRegisterFields().then((list) => (Array.isArray(list) ? list : []));
    p.catch(() => loaded.delete(app));
    loaded.set(app, p);
  }
  return p;
}
