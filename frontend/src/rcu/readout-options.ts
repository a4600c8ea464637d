// The read-out options kept in the workspace settings (`network`): put back at start with the
// right type, else their defaults.

/** The log read options as saved in the workspace settings, or their defaults. */
export interface LogReadOptions {
  logMode: "recent" | "all";
  logKB: number;
  autoSave: boolean;
}

export function savedLogOptions(get: (name: string) => unknown): LogReadOptions {
  const mode = get("logMode");
  const kb = get("logKB");
  const autoSave = get("autoSave");
  return {
    logMode: mode === "all" || mode === "recent" ? mode : "recent",
    logKB: typeof kb === "number" && Number.isFinite(kb) ? kb : 10,
    autoSave: typeof autoSave === "boolean" ? autoSave : true,
  };
}

export interface SramReadOptions {
  sramAddress: string;
  sramLength: number;
}

export function savedSramOptions(get: (name: string) => unknown): SramReadOptions {
  const address = get("sramAddress");
  const length = get("sramLength");
  return {
    sramAddress: typeof address === "string" ? address : "00400100",
    sramLength: typeof length === "number" && Number.isFinite(length) ? length : 1024,
  };
}
