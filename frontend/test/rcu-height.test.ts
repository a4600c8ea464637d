import { describe, expect, it } from "vitest";
import { appliedHeight, availableHeight, columnRows, savedTopHeight, wantedHeight } from "../src/rcu/height";

describe("height splitter arithmetic", () => {
  it.each([
    ["column height when laid out", 800, 900, 800],
    ["window height less 64 without a column", 0, 900, 836],
    ["850 without either", 0, 0, 850],
  ])("available: %s", (_n, column, win, expected) => {
    expect(availableHeight(column, win)).toBe(expected);
  });

  it.each([
    ["top height off the controls tab", 400, null, false, 900, 400],
    ["controls tab: its own height when set", 400, 260, true, 900, 260],
    ["controls tab: at most 240 on a tall column", 400, null, true, 900, 240],
    ["controls tab: at most 180 on a short column", 400, null, true, 700, 180],
    ["controls tab: a lower top height stays", 200, null, true, 900, 200],
  ])("wanted: %s", (_n, top, control, controls, avail, expected) => {
    expect(wantedHeight(top, control, controls, avail)).toBe(expected);
  });

  it.each([
    [353, 900, 353],
    [100, 900, 180], // raised to the minimum
    [700, 900, 588], // leaves 312 px below
    [400, 400, 180], // a short column: the minimum wins over the room below
    [300.6, 900, 301],
  ])("applied(%d, A=%d) = %d", (wanted, avail, expected) => {
    expect(appliedHeight(wanted, avail)).toBe(expected);
  });

  it("rows: 54 px while the hosts are collapsed", () => {
    expect(columnRows(353, false)).toBe("353px 12px minmax(300px, 1fr)");
    expect(columnRows(353, true)).toBe("54px 12px minmax(300px, 1fr)");
  });

  it.each([
    [undefined, 353],
    ["400", 353],
    [100, 180],
    [9000, 5000],
    [420, 420],
  ])("saved %j restores as %d", (value, expected) => {
    expect(savedTopHeight(value, 353)).toBe(expected);
  });
});
