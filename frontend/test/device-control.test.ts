import { describe, expect, it, vi } from "vitest";
import type { DeviceControl } from "../src/backend-api";
import { mountDeviceControl } from "../src/panels/device-control";
import { OutputTracker, validateControl } from "../src/panels/device-control-model";
import { deferred, settle } from "./fakes";

const base: DeviceControl = { Kind: "relay", Action: "on", Loops: [1], Brightness: 0, Folder: 0, Track: 0 };

describe("request validation", () => {
  it.each([
    [{ Kind: "relay", Action: "on", Loops: [24] }, ""],
    [{ Kind: "do", Action: "off", Loops: [1, 5] }, ""],
    [{ Kind: "dimming", Action: "set", Loops: [1, 12], Brightness: 0 }, ""],
    [{ Kind: "music", Action: "single", Loops: [], Folder: 7, Track: 9 }, ""],
    [{ Kind: "relay", Action: "on", Loops: [] }, "请选择有效回路"],
    [{ Kind: "relay", Action: "on", Loops: [25] }, "请选择有效回路"],
    [{ Kind: "do", Action: "on", Loops: [6] }, "请选择有效回路"],
    [{ Kind: "relay", Action: "on", Loops: [3, 3] }, "请选择有效回路"],
    [{ Kind: "relay", Action: "on", Loops: [1.5] }, "请选择有效回路"],
    [{ Kind: "relay", Action: "toggle", Loops: [1] }, "请选择开或关"],
    [{ Kind: "dimming", Action: "set", Loops: [], Brightness: 50 }, "请选择有效回路"],
    [{ Kind: "dimming", Action: "set", Loops: [1], Brightness: NaN }, "亮度须为 0～100 的整数"],
    [{ Kind: "dimming", Action: "set", Loops: [1], Brightness: 101 }, "亮度须为 0～100 的整数"],
    [{ Kind: "dimming", Action: "on", Loops: [1], Brightness: 5 }, "亮度须为 0～100 的整数"],
    [{ Kind: "music", Action: "play", Loops: [], Folder: 0, Track: 0 }, "请选择有效文件夹和 1～9 的整数曲目编号"],
    [{ Kind: "music", Action: "play", Loops: [], Folder: 0, Track: 10 }, "请选择有效文件夹和 1～9 的整数曲目编号"],
    [{ Kind: "music", Action: "play", Loops: [], Folder: 8, Track: 1 }, "请选择有效文件夹和 1～9 的整数曲目编号"],
    [{ Kind: "music", Action: "stop", Loops: [], Folder: 0, Track: 1 }, "请选择有效文件夹和 1～9 的整数曲目编号"],
  ])("%o → %j", (over, message) => {
    const c = { ...base, ...over } as DeviceControl;
    if (message) expect(() => validateControl(c)).toThrow(message);
    else expect(() => validateControl(c)).not.toThrow();
  });
});

describe("output tracker", () => {
  it("a never-sent loop sends on; an unconfirmed result keeps the action for the retry", () => {
    const t = new OutputTracker();
    expect(t.view("h1", "relay", 3).text).toBe("未操作");
    expect(t.nextAction("h1", "relay", 3)).toBe("on");
    t.begin("h1", "relay", 3, "on");
    expect(t.view("h1", "relay", 3).text).toBe("开 · 发送中");
    expect(t.begin("h1", "relay", 4, "on")).toBe(false);
    t.complete({ Sent: 0 });
    const v = t.view("h1", "relay", 3);
    expect(v.text).toBe("开 · 未确认");
    expect(v.pressed).toBe("mixed");
    expect(v.title).toBe("上次请求结果未确认，点击重试开启");
    expect(t.nextAction("h1", "relay", 3)).toBe("on");
  });

  it("a sent action becomes the last; the next click sends the opposite", () => {
    const t = new OutputTracker();
    t.begin("h1", "do", 2, "on");
    t.complete({ Sent: 1 });
    expect(t.view("h1", "do", 2)).toEqual({ text: "已发：开", label: "DO 2，已发：开", pressed: "true", title: "点击立即关闭该回路" });
    expect(t.nextAction("h1", "do", 2)).toBe("off");
    t.begin("h1", "do", 2, "off");
    t.complete({ Sent: 1 });
    expect(t.view("h1", "do", 2).pressed).toBe("false");
    // A failed "on" after a sent "off" keeps the last action and marks the retry.
    t.begin("h1", "do", 2, "on");
    t.complete(null);
    expect(t.view("h1", "do", 2).text).toBe("开 · 未确认");
  });

  it("keeps each target's loops apart, and forgets them on reset", () => {
    const t = new OutputTracker();
    t.begin("h1", "relay", 1, "on");
    t.complete({ Sent: 1 });
    expect(t.view("h2", "relay", 1).text).toBe("未操作");
    expect(t.view("h1", "do", 1).text).toBe("未操作");
    expect(t.view("h1", "relay", 1).text).toBe("已发：开");
    t.reset();
    expect(t.view("h1", "relay", 1).text).toBe("未操作");
  });
});

describe("device control panel", () => {
  function mount() {
    const container = document.createElement("div");
    container.id = "test-control";
    document.body.replaceChildren(container);
    const sent: DeviceControl[] = [];
    const gate = { next: deferred() };
    const send = vi.fn(async (c: DeviceControl) => {
      sent.push(c);
      await gate.next.promise;
    });
    const warn = vi.fn();
    const panel = mountDeviceControl(container, send, warn);
    panel.setState(true, "目标", false, "h1");
    const q = <T extends Element>(sel: string) => container.querySelector<T>(sel)!;
    return { panel, sent, gate, send, warn, container, q };
  }

  it("a relay click sends at once, blocks the toggles while pending and settles on completion", async () => {
    const { panel, sent, gate, q } = mount();
    const toggle = q<HTMLButtonElement>("button[data-toggle='2']");
    expect(toggle.textContent).toBe("02未操作");
    toggle.click();
    await settle();
    expect(sent).toEqual([{ Kind: "relay", Action: "on", Loops: [2], Brightness: 0, Folder: 0, Track: 0 }]);
    expect(toggle.textContent).toContain("开 · 发送中");
    expect(q<HTMLButtonElement>("button[data-toggle='3']").disabled).toBe(true);
    gate.next.resolve();
    await settle();
    panel.complete({ Message: "", Sent: 1, Total: 1, Acknowledged: false });
    expect(toggle.textContent).toContain("已发：开");
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(toggle.disabled).toBe(false);
  });

  it("a refused send leaves the loop unconfirmed and reports the error", async () => {
    const { sent, gate, warn, q } = mount();
    gate.next.reject(new Error("请先结束当前 RCU 网络任务"));
    q<HTMLButtonElement>("button[data-toggle='1']").click();
    await settle(10);
    expect(warn).toHaveBeenCalledWith("请先结束当前 RCU 网络任务");
    expect(q("button[data-toggle='1']").textContent).toContain("开 · 未确认");
    gate.next = deferred();
    q<HTMLButtonElement>("button[data-toggle='1']").click();
    await settle();
    expect(sent.map((c) => c.Action)).toEqual(["on", "on"]);
  });

  it("switching the target keeps each target's states", async () => {
    const { panel, gate, q } = mount();
    gate.next.resolve();
    q<HTMLButtonElement>("button[data-toggle='1']").click();
    await settle();
    panel.complete({ Message: "", Sent: 1, Total: 1, Acknowledged: false });
    panel.setState(true, "另一台", false, "h2");
    expect(q("button[data-toggle='1']").textContent).toContain("未操作");
    panel.setState(true, "目标", false, "h1");
    expect(q("button[data-toggle='1']").textContent).toContain("已发：开");
  });

  it.each([
    ["no loop ticked", (q: (s: string) => HTMLElement) => q("button[data-act='none']").click(), "请选择有效回路"],
    ["brightness emptied", (q: (s: string) => HTMLElement) => ((q("#test-control-brightness") as HTMLInputElement).value = ""), "亮度须为 0～100 的整数"],
  ])("dimming with %s is refused", async (_name, prepare, message) => {
    const { sent, warn, q } = mount();
    q<HTMLButtonElement>("button[data-kind='dimming']").click();
    prepare(q);
    q<HTMLButtonElement>("button[data-act='dimming']").click();
    await settle();
    expect(warn).toHaveBeenCalledWith(message);
    expect(sent).toEqual([]);
  });

  it("dimming sends the ticked loops with the brightness; music sends folder and track", async () => {
    const { sent, gate, q, container } = mount();
    gate.next.resolve();
    q<HTMLButtonElement>("button[data-kind='dimming']").click();
    (container.querySelector("input[data-loop='5']") as HTMLInputElement).click();
    q<HTMLButtonElement>("button[data-brightness='100']").click();
    expect(q(".control-count").textContent).toBe("已选 2 路");
    q<HTMLButtonElement>("button[data-act='dimming']").click();
    await settle();
    q<HTMLButtonElement>("button[data-kind='music']").click();
    (q("#test-control-folder") as HTMLSelectElement).value = "3";
    (q("#test-control-track") as HTMLInputElement).value = "9";
    q<HTMLButtonElement>("button[data-music='single']").click();
    await settle();
    expect(sent).toEqual([
      { Kind: "dimming", Action: "set", Loops: [1, 5], Brightness: 100, Folder: 0, Track: 0 },
      { Kind: "music", Action: "single", Loops: [], Brightness: 0, Folder: 3, Track: 9 },
    ]);
  });

  it("busy disables everything but the sending buttons, which follow readiness", () => {
    const { panel, q } = mount();
    q<HTMLButtonElement>("button[data-kind='dimming']").click();
    panel.setState(true, "目标", true, "h1");
    expect(q<HTMLButtonElement>("button[data-kind='relay']").disabled).toBe(true);
    expect(q<HTMLButtonElement>("button[data-act='all']").disabled).toBe(true);
    expect(q<HTMLButtonElement>("button[data-act='dimming']").disabled).toBe(false);
    panel.setState(false, "请选择 RCU 主机", false, "");
    expect(q<HTMLButtonElement>("button[data-act='dimming']").disabled).toBe(true);
    expect(q(".control-target").textContent).toBe("请选择 RCU 主机");
  });
});
