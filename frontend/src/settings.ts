// The settings document: one JSON object that the page owns and the backend stores unchanged.
//
// Each page area contributes its members when the text is built. The text starts from the
// document as it was loaded, so members that no mounted area owns (yet) survive a save.
// Two ways to save: request() saves 180 ms after the last request; saveNow() builds the text at
// once and resolves when its write has finished. Writes run strictly one after another.

export type SettingsDoc = Record<string, unknown>;
export type Contributor = (doc: SettingsDoc) => void;

export const kSaveDelayMs = 180;

/** Parses a stored settings text; anything but a JSON object counts as an empty document. */
export function parseSettings(text: unknown): SettingsDoc {
  if (typeof text !== "string" || text === "") return {};
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : {};
  } catch {
    return {};
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The member `key` of `doc` as an object, created when missing or not an object. */
export function section(doc: SettingsDoc, key: string): Record<string, unknown> {
  const value = doc[key];
  if (isRecord(value)) return value;
  const fresh: Record<string, unknown> = {};
  doc[key] = fresh;
  return fresh;
}

export interface SettingsStoreOptions {
  /** Stores one settings text (the backend's SaveSettings). */
  write(text: string): Promise<unknown>;
  /** Told about a failed debounced save; immediate saves reject instead. */
  onError(err: unknown): void;
  delayMs?: number;
}

export class SettingsStore {
  /** The document as loaded at start; areas read their saved values from it. */
  readonly loaded: SettingsDoc;
  private readonly contributors: Contributor[] = [];
  private readonly options: SettingsStoreOptions;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<void> = Promise.resolve();

  constructor(loaded: SettingsDoc, options: SettingsStoreOptions) {
    this.loaded = loaded;
    this.options = options;
  }

  contribute(fn: Contributor): void {
    this.contributors.push(fn);
  }

  /** The settings text for the current state of every contributing area. */
  build(): string {
    const doc = JSON.parse(JSON.stringify(this.loaded)) as SettingsDoc;
    for (const fn of this.contributors) fn(doc);
    return JSON.stringify(doc);
  }

  /** Saves 180 ms after the last request. */
  request(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.enqueue(this.build()).catch((err) => this.options.onError(err));
    }, this.options.delayMs ?? kSaveDelayMs);
  }

  /** Builds the text now (a pending request is folded in) and resolves when it is written. */
  saveNow(): Promise<void> {
    this.cancelPending();
    return this.enqueue(this.build());
  }

  /** Writes a pending request at once (page hide); nothing when none is pending. */
  flush(): Promise<void> {
    if (this.timer === null) return Promise.resolve();
    return this.saveNow();
  }

  private cancelPending(): void {
    if (this.timer === null) return;
    clearTimeout(this.timer);
    this.timer = null;
  }

  // Each write starts only after the previous one has succeeded or failed.
  private enqueue(text: string): Promise<void> {
    const write = this.chain.then(() => this.options.write(text)).then(() => undefined);
    this.chain = write.catch(() => undefined);
    return write;
  }
}
