import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountBanner } from "../src/banner";
import { loadPage } from "./fakes";

describe("banner", () => {
  let el: HTMLElement;

  beforeEach(() => {
    vi.useFakeTimers();
    loadPage();
    el = document.getElementById("banner")!;
  });
  afterEach(() => vi.useRealTimers());

  it("is hidden while empty", () => {
    mountBanner(el);
    expect(el.hidden).toBe(true);
    expect(el.textContent).toBe("");
  });

  it.each([
    ["success", "success"],
    ["warning", "warning"],
    [undefined, "warning"],
  ] as const)("shows a %s message in the %s style", (kind, style) => {
    const banner = mountBanner(el);
    banner.show("设备配置已保存", kind);
    expect(el.hidden).toBe(false);
    expect(el.textContent).toBe("设备配置已保存");
    expect(el.dataset.kind).toBe(style);
  });

  it("hides 6500 ms after the last message; a new message restarts the time", () => {
    const banner = mountBanner(el);
    banner.show("请先打开连接");
    vi.advanceTimersByTime(6000);
    banner.show("设备配置已保存", "success");
    vi.advanceTimersByTime(6499);
    expect(el.hidden).toBe(false);
    expect(el.textContent).toBe("设备配置已保存");
    vi.advanceTimersByTime(1);
    expect(el.hidden).toBe(true);
    expect(el.textContent).toBe("");
  });

  it("hides at once for an empty text", () => {
    const banner = mountBanner(el);
    banner.show("请先打开连接");
    banner.show("");
    expect(el.hidden).toBe(true);
  });
});

describe("banner close button", () => {
  beforeEach(() => loadPage());

  it("hides the message at once and is not part of its text", () => {
    const el = document.getElementById("banner")!;
    const banner = mountBanner(el);
    banner.show("串口打开失败");
    expect(el.textContent).toBe("串口打开失败");
    el.querySelector<HTMLButtonElement>("[data-banner-close]")!.click();
    expect(el.hidden).toBe(true);
  });
});
