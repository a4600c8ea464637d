import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createErrorWrapper } from "../src/errors";
import { mountFrame, type Frame } from "../src/frame";
import { SettingsStore, type SettingsDoc } from "../src/settings";
import type { WindowOps } from "../src/window-ops";
import { loadPage } from "./fakes";

const $ = (id: string) => document.getElementById(id)!;

describe("frame", () => {
  let calls: string[];
  let reported: string[];
  let writes: string[];
  let ops: WindowOps;

  function mount(saved: SettingsDoc = {}, native = false): { frame: Frame; settings: SettingsStore } {
    const settings = new SettingsStore(saved, {
      write: async (text) => void writes.push(text),
      onError: () => {},
    });
    ops = {
      native,
      minimise: async () => void calls.push("minimise"),
      toggleMaximise: async () => void calls.push("toggleMaximise"),
      quit: async () => {
        calls.push("quit");
        throw new Error("程序正在退出");
      },
      geometry: async () => ({ x: 0, width: 1360, maximised: false }),
      startMove: (e) => void calls.push(`startMove ${e.button}`),
      startResize: (edge, e) => void calls.push(`startResize ${edge} ${e.button}`),
    };
    const frame = mountFrame(document, {
      settings,
      window: ops,
      run: createErrorWrapper((text) => reported.push(text)),
    });
    frame.showWorkspace(frame.workspace, false);
    return { frame, settings };
  }

  const saved = () => JSON.parse(writes.at(-1)!);

  beforeEach(() => {
    vi.useFakeTimers();
    loadPage();
    calls = [];
    reported = [];
    writes = [];
  });
  afterEach(() => vi.useRealTimers());

  describe("workspace switch", () => {
    it.each([
      [{}, "network"],
      [{ network: { workspace: "network" } }, "network"],
      [{ network: { workspace: "burning" } }, "burning"],
      [{ network: "broken" }, "network"],
    ])("starts from %j on %s", (doc, expected) => {
      const { frame } = mount(doc);
      expect(frame.workspace).toBe(expected);
      expect($("serial-workspace").hidden).toBe(expected !== "burning");
      expect($("rcu-workspace").hidden).toBe(expected === "burning");
    });

    it("shows one workspace at a time, marks its button and saves the choice", async () => {
      mount({ network: { tab: "log" } });
      $("show-burning").click();
      expect($("serial-workspace").hidden).toBe(false);
      expect($("view-menu").hidden).toBe(false);
      expect($("rcu-workspace").hidden).toBe(true);
      expect($("show-burning").getAttribute("aria-pressed")).toBe("true");
      expect($("show-rcu").getAttribute("aria-pressed")).toBe("false");
      await vi.advanceTimersByTimeAsync(180);
      expect(saved().network).toEqual({ tab: "log", workspace: "burning" });

      $("show-rcu").click();
      expect($("serial-workspace").hidden).toBe(true);
      expect($("view-menu").hidden).toBe(true);
      expect($("rcu-workspace").hidden).toBe(false);
      await vi.advanceTimersByTimeAsync(180);
      expect(saved().network.workspace).toBe("network");
    });

    it("tells the shown workspace each time it is shown", () => {
      const { frame } = mount();
      const serial = vi.fn();
      const rcu = vi.fn();
      frame.onWorkspaceShown("burning", serial);
      frame.onWorkspaceShown("network", rcu);
      $("show-burning").click();
      $("show-rcu").click();
      $("show-rcu").click();
      expect(serial).toHaveBeenCalledTimes(1);
      expect(rcu).toHaveBeenCalledTimes(2);
    });
  });

  describe("theme", () => {
    it("toggles light and dark and saves it", async () => {
      mount();
      expect(document.documentElement.dataset.theme).toBe("light");
      $("theme").click();
      expect(document.documentElement.dataset.theme).toBe("dark");
      await vi.advanceTimersByTimeAsync(180);
      expect(saved().theme).toBe("dark");
      $("theme").click();
      expect(document.documentElement.dataset.theme).toBe("light");
    });

    it.each([
      ["dark", "dark"],
      ["light", "light"],
      [7, "light"],
      ["purple", "light"],
    ])("starts from the saved theme %j as %s", (theme, expected) => {
      mount({ theme });
      expect(document.documentElement.dataset.theme).toBe(expected);
    });

    it("has the tooltip", () => {
      expect($("theme").title).toBe("切换浅色／深色");
    });
  });

  describe("view menu", () => {
    const list = () => $("view-menu-list");
    const item = (view: string) => list().querySelector<HTMLElement>(`[data-view='${view}']`)!;

    it("opens, and choosing a view closes it, marks the view, applies and saves it", async () => {
      const { frame } = mount({ network: { workspace: "burning" } });
      const chosen = vi.fn();
      frame.onViewChosen(chosen);
      expect(item("full").getAttribute("aria-checked")).toBe("true");
      $("view-menu-button").click();
      expect(list().hidden).toBe(false);
      item("upgrade").click();
      expect(list().hidden).toBe(true);
      expect(chosen).toHaveBeenCalledWith("upgrade");
      expect(frame.view).toBe("upgrade");
      expect(item("upgrade").getAttribute("aria-checked")).toBe("true");
      expect(item("full").getAttribute("aria-checked")).toBe("false");
      await vi.advanceTimersByTimeAsync(180);
      expect(saved().view).toBe("upgrade");
    });

    it.each([
      ["Escape", () => document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
      ["a press outside", () => $("banner").dispatchEvent(new Event("pointerdown", { bubbles: true }))],
      ["a second click on 视图", () => $("view-menu-button").click()],
    ])("closes on %s without choosing", (_name, act) => {
      const { frame } = mount({ network: { workspace: "burning" }, view: "communication" });
      const chosen = vi.fn();
      frame.onViewChosen(chosen);
      $("view-menu-button").click();
      act();
      expect(list().hidden).toBe(true);
      expect(chosen).not.toHaveBeenCalled();
      expect(frame.view).toBe("communication");
    });

    it("shows the three views with their texts", () => {
      expect([...list().querySelectorAll("[data-view]")].map((b) => b.textContent)).toEqual([
        "完整界面",
        "专注通信",
        "专注升级",
      ]);
      expect($("view-menu-button").textContent).toBe("视图");
    });

    it("marks nothing after a manual collapse and saves the empty view", async () => {
      const { frame, settings } = mount();
      frame.markView("");
      settings.request();
      await vi.advanceTimersByTimeAsync(180);
      expect(list().querySelectorAll("[aria-checked='true']")).toHaveLength(0);
      expect(saved().view).toBe("");
    });
  });

  describe("window", () => {
    const mouse = (target: Element, type: string, init: MouseEventInit = {}) =>
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, ...init }));

    it("window buttons minimise, maximise and quit; an error reaches the wrapper", async () => {
      mount();
      $("window-minimise").click();
      $("window-maximise").click();
      $("window-close").click();
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toEqual(["minimise", "toggleMaximise", "quit"]);
      expect(reported).toEqual(["程序正在退出"]);
      expect(["window-minimise", "window-maximise", "window-close"].map((id) => [$(id).textContent, $(id).getAttribute("aria-label")])).toEqual([
        ["─", "最小化"],
        ["□", "最大化或还原"],
        ["✕", "关闭"],
      ]);
    });

    it("writes a waiting settings save before it closes the window", async () => {
      mount();
      let writtenAtQuit = -1;
      ops.quit = async () => void (writtenAtQuit = writes.length);
      $("theme").click();
      $("window-close").click();
      await vi.advanceTimersByTimeAsync(0);
      expect(writtenAtQuit).toBe(1);
      expect(JSON.parse(writes[0]!).theme).toBe("dark");
      await vi.advanceTimersByTimeAsync(500);
      expect(writes).toHaveLength(1);
    });

    it.each([
      ["the bar itself", true, () => $("titlebar")],
      ["the title", true, () => document.querySelector(".app-title")!],
      ["a status pill", true, () => $("status")],
      ["a workspace button", false, () => $("show-rcu")],
      ["the theme button", false, () => $("theme")],
      ["the view menu", false, () => $("view-menu")],
    ] as const)("a double click on %s toggles maximise: %s", (_name, expected, target) => {
      mount({ network: { workspace: "burning" } });
      mouse(target(), "dblclick");
      expect(calls.includes("toggleMaximise")).toBe(expected);
    });

    // A press, then a move of `distance` px with the button still held.
    function pressAndMove(target: Element, button: number, distance: number): void {
      mouse(target, "mousedown", { button, screenX: 100, screenY: 10 });
      mouse(document.body, "mousemove", { buttons: button === 0 ? 1 : 4, screenX: 100 + distance, screenY: 10 });
    }

    it.each([
      ["the bar itself", 0, 5, ["startMove 0"]],
      ["the title", 0, 3, ["startMove 0"]],
      ["the bar, moved less than 3 px", 0, 2, []],
      ["the title with the middle button", 1, 20, []],
      ["a window button", 0, 20, []],
      ["a status pill", 0, 20, []],
      ["the view menu", 0, 20, []],
    ] as const)("a press on %s (button %s) moved by %s px drags the window: %j", (name, button, distance, expected) => {
      mount({ network: { workspace: "burning" } }, true);
      const targets: Record<string, () => Element> = {
        "the bar itself": () => $("titlebar"),
        "the bar, moved less than 3 px": () => $("titlebar"),
        "the title": () => document.querySelector(".app-title")!,
        "the title with the middle button": () => document.querySelector(".app-title")!,
        "a window button": () => $("window-close"),
        "a status pill": () => $("rcu-status"),
        "the view menu": () => $("view-menu-button"),
      };
      pressAndMove(targets[name]!(), button, distance);
      expect(calls).toEqual(expected);
    });

    it("starts one move per press", () => {
      mount({}, true);
      pressAndMove($("titlebar"), 0, 5);
      mouse(document.body, "mousemove", { buttons: 1, screenX: 150, screenY: 10 });
      expect(calls).toEqual(["startMove 0"]);
    });

    it("does not drag after the button was released", () => {
      mount({}, true);
      mouse($("titlebar"), "mousedown", { screenX: 100, screenY: 10 });
      mouse(document.body, "mouseup");
      mouse(document.body, "mousemove", { buttons: 1, screenX: 140, screenY: 10 });
      expect(calls).toEqual([]);
    });

    it("the edge grips resize the native window and exist only there", () => {
      mount({}, true);
      expect(document.documentElement.dataset.shell).toBe("native");
      mouse(document.querySelector(".grip[data-edge='se']")!, "mousedown");
      expect(calls).toEqual(["startResize se 0"]);
    });
  });

  it("shows the pills' texts and connected marks", () => {
    const { frame } = mount();
    expect($("status").textContent).toBe("未连接");
    expect($("rcu-status").textContent).toBe("网络未打开");
    frame.setLinkStatus("UDP 已连接", true);
    frame.setNetworkStatus("网络已打开", true);
    expect($("status").classList.contains("is-on")).toBe(true);
    expect($("rcu-status").textContent).toBe("网络已打开");
    frame.setLinkStatus("未连接", false);
    expect($("status").classList.contains("is-on")).toBe(false);
  });
});
