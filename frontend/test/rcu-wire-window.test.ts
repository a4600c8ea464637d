import { describe, expect, it } from "vitest";
import { pageBack, pageForward, retentionLine, wireLine, wireWindow } from "../src/rcu/wire-window";

describe("communication pane window", () => {
  it.each([
    ["few entries", 10, 0, { offset: 0, start: 0, end: 10 }],
    ["the newest 500", 1200, 0, { offset: 0, start: 700, end: 1200 }],
    ["250 back", 1200, 250, { offset: 250, start: 450, end: 950 }],
    ["offset clamped to count − 1", 1200, 5000, { offset: 1199, start: 0, end: 1 }],
    ["negative offset clamped to 0", 20, -3, { offset: 0, start: 0, end: 20 }],
    ["empty", 0, 0, { offset: 0, start: 0, end: 0 }],
  ])("%s", (_n, count, offset, expected) => {
    expect(wireWindow(count, offset)).toEqual(expected);
  });

  it.each([
    ["600 entries: back by 250", 600, 0, 250],
    ["window already at the start", 600, 250, null],
    ["exactly 500: nothing above", 500, 0, null],
    ["at most count − 1", 520, 0, 250],
    ["large list", 10000, 9000, 9250],
  ])("page back: %s", (_n, count, offset, expected) => {
    expect(pageBack(count, offset)).toBe(expected);
  });

  it.each([
    [0, null],
    [100, 0],
    [600, 350],
  ])("page forward from %d gives %j", (offset, expected) => {
    expect(pageForward(offset)).toBe(expected);
  });

  it("lines and the retention line", () => {
    expect(wireLine({ Time: "10:00:00.123", Kind: "tx", Text: "AA 55" })).toBe("10:00:00.123 [TX] AA 55");
    expect(retentionLine(1.5 * 1024 * 1024, 42, 0)).toBe("1.5/20 MB · 42 条");
    expect(retentionLine(20 * 1024 * 1024, 9, 7)).toBe("20.0/20 MB · 9 条 · 已移除 7 条");
  });
});
