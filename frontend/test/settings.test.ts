import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseSettings, SettingsStore, section } from "../src/settings";
import { deferred, settle } from "./fakes";

describe("parseSettings", () => {
  it.each([
    ["", {}],
    ["not json", {}],
    ["[1,2]", {}],
    ["null", {}],
    ['"text"', {}],
    ['{"theme":"dark","network":{"workspace":"burning"}}', { theme: "dark", network: { workspace: "burning" } }],
  ])("%j", (text, doc) => {
    expect(parseSettings(text)).toEqual(doc);
  });

  it("treats a non-text result as empty", () => {
    expect(parseSettings(null)).toEqual({});
  });
});

describe("SettingsStore", () => {
  let writes: string[];
  let errors: unknown[];
  let state: { theme: string };

  function store(write?: (text: string) => Promise<unknown>, loaded: Record<string, unknown> = {}) {
    const s = new SettingsStore(loaded, {
      write: write ?? (async (text) => void writes.push(text)),
      onError: (e) => errors.push(e),
    });
    s.contribute((d) => {
      d.theme = state.theme;
    });
    return s;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    writes = [];
    errors = [];
    state = { theme: "light" };
  });
  afterEach(() => vi.useRealTimers());

  it("saves once, 180 ms after the last request, with the state at that time", async () => {
    const s = store();
    s.request();
    await vi.advanceTimersByTimeAsync(100);
    state.theme = "dark";
    s.request();
    await vi.advanceTimersByTimeAsync(179);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toEqual(['{"theme":"dark"}']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toHaveLength(1);
  });

  it("saveNow builds the text at once, takes over a pending request and waits for its write", async () => {
    const gate = deferred();
    const s = store(async (text) => {
      writes.push(text);
      await gate.promise;
    });
    s.request();
    const done = s.saveNow();
    state.theme = "dark"; // after the build: not in this save
    let finished = false;
    void done.then(() => (finished = true));
    await settle();
    expect(writes).toEqual(['{"theme":"light"}']);
    expect(finished).toBe(false);
    gate.resolve();
    await done;
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes).toEqual(['{"theme":"light"}']);
  });

  it("runs writes strictly one after another, also after a failed one", async () => {
    const gates = [deferred(), deferred(), deferred()];
    const started: string[] = [];
    let running = 0;
    let overlap = false;
    const s = store(async (text) => {
      started.push(text);
      running++;
      overlap ||= running > 1;
      try {
        await gates[started.length - 1]!.promise;
      } finally {
        running--;
      }
    });
    const first = s.saveNow();
    state.theme = "dark";
    const second = s.saveNow();
    state.theme = "blue";
    const third = s.saveNow();
    await settle();
    expect(started).toEqual(['{"theme":"light"}']);
    gates[0]!.reject(new Error("设置格式错误"));
    await expect(first).rejects.toThrow("设置格式错误");
    await settle();
    expect(started).toHaveLength(2);
    gates[1]!.resolve();
    gates[2]!.resolve();
    await Promise.all([second, third]);
    expect(started).toEqual(['{"theme":"light"}', '{"theme":"dark"}', '{"theme":"blue"}']);
    expect(overlap).toBe(false);
  });

  it("reports a failed debounced save through onError", async () => {
    const s = store(() => Promise.reject(new Error("磁盘已满")));
    s.request();
    await vi.advanceTimersByTimeAsync(180);
    expect(errors.map(String)).toEqual(["Error: 磁盘已满"]);
  });

  it("keeps members that no area contributes and lets areas merge into shared sections", () => {
    const s = store(undefined, { theme: "dark", future: { a: 1 }, network: { tab: "log", workspace: "network" } });
    s.contribute((d) => {
      section(d, "network").workspace = "burning";
    });
    expect(JSON.parse(s.build())).toEqual({
      theme: "light",
      future: { a: 1 },
      network: { tab: "log", workspace: "burning" },
    });
  });

  it("flush writes a pending request at once and does nothing without one", async () => {
    const s = store();
    await s.flush();
    expect(writes).toEqual([]);
    s.request();
    await s.flush();
    expect(writes).toEqual(['{"theme":"light"}']);
    await vi.advanceTimersByTimeAsync(500);
    expect(writes).toHaveLength(1);
  });
});
