import { describe, expect, it } from "vitest";
import type { RCUHost } from "../src/backend-api";
import { compareNatural, hostCells, hostCount, hostRows, selectionAfter } from "../src/rcu/hosts";

function host(ID: string, IP: string, extra: Partial<RCUHost> = {}): RCUHost {
  return { ID, IP, MAC: "", Protocol: "AA55", Project: 0, Port: 3341, Online: true, Missed: 0, Info: {}, ...extra };
}

describe("compareNatural", () => {
  it.each([
    ["192.168.1.9", "192.168.1.10", -1],
    ["192.168.1.10", "192.168.1.9", 1],
    ["10.0.0.2", "9.0.0.2", 1],
    ["a2", "a10", -1],
    ["a", "a1", -1],
    ["abc", "abd", -1],
    ["1.2.3.4", "1.2.3.4", 0],
    ["x007", "x7", 1], // equal values: the longer run (leading zeros) after
    ["99999999999999999999", "100000000000000000000", -1], // beyond a double's precision
  ])("%s vs %s", (a, b, sign) => {
    expect(Math.sign(compareNatural(a, b))).toBe(sign);
  });
});

describe("host list", () => {
  const hosts = [
    host("m3", "192.168.1.10", { Port: 3341 }),
    host("m2", "192.168.1.9", { Port: 3342 }),
    host("m1", "192.168.1.9", { Port: 3341, MAC: "AA:BB:CC:00:11:22", Info: { 房号: "8101" } }),
    host("m0", "192.168.1.9", { Port: 3341, Online: false }),
  ];

  it("sorts by IP with digit runs by value, then port, then ID", () => {
    expect(hostRows(hosts, "").map((h) => h.ID)).toEqual(["m0", "m1", "m2", "m3"]);
  });

  it.each([
    ["aa:bb", ["m1"]], // MAC, ignoring case
    ["8101", ["m1"]], // an Info item
    ["1.10", ["m3"]],
    ["3342", ["m2"]], // a number member
    ["false", ["m0"]], // anything of the JSON text
    ["nothing-like-this", []],
  ])("filter %s keeps %j", (filter, ids) => {
    expect(hostRows(hosts, filter).map((h) => h.ID)).toEqual(ids);
  });

  it("shows missing values as 未提供 and the online mark", () => {
    expect(hostCells(hosts[2]!)).toEqual(["● 在线", "8101", "192.168.1.9", "未提供", "AA55", "3341", "AA:BB:CC:00:11:22"]);
    expect(hostCells(hosts[3]!).slice(0, 2)).toEqual(["○ 离线", "未提供"]);
    expect(hostCount(hosts)).toBe("4 台 · 在线 3 台");
  });
});

describe("selection after a host list", () => {
  const list = [host("b", "10.0.0.2"), host("a", "10.0.0.1")];
  it.each([
    ["kept while listed", "a", false, "a"],
    ["first of the received list (not the sorted one) when gone", "x", false, "b"],
    ["first when none was selected", "", false, "b"],
    ["kept while a task runs even when gone", "x", true, "x"],
  ])("%s", (_name, selected, task, expected) => {
    expect(selectionAfter(list, selected, task)).toBe(expected);
  });
  it("none for an empty list", () => {
    expect(selectionAfter([], "a", false)).toBe("");
  });
});
