import { describe, expect, it } from "vitest";
import type { RCUHistoryFile } from "../src/backend-api";
import { historyListing } from "../src/rcu/history-list";
import { addSession, appendRecords, currentLogSession, forgetSession, logStrip, updateProgress, type ReadoutState } from "../src/rcu/sessions";
import { fetchRawPage, hasNext, hasPrevious, kRawEmpty, previousOffset, rawPageLine } from "../src/rcu/sram/raw-page";
import { deferred } from "./fakes";
import { record, session } from "./rcu-fixtures";

function readout(hostID = "A"): ReadoutState {
  return { hostID, sessions: new Map(), sessionID: "", sramID: "", recordPage: 0, rawOffset: 0 };
}

describe("read-out sessions", () => {
  it("makes each arriving session current and keeps the records that follow", () => {
    const s = readout();
    addSession(s, session({ ID: "1", HostID: "A", Status: "读取中", Records: null as never }));
    s.recordPage = 3;
    expect(appendRecords(s, "1", [record({ sn: 1 }), record({ sn: 2 })])).toBe(true);
    expect(appendRecords(s, "9", [record()])).toBe(false);
    updateProgress(s, "1", 880, 10240);
    expect(s.sessions.get("1")).toMatchObject({ Read: 880, Requested: 10240 });
    expect(s.sessions.get("1")!.Records.map((r) => r.sn)).toEqual([1, 2]);
    addSession(s, session({ ID: "2", Kind: "sram", HostID: "A" }));
    expect([s.sessionID, s.sramID, s.recordPage]).toEqual(["1", "2", 3]);
    // The final event replaces the session and starts at page 0 again.
    addSession(s, session({ ID: "1", HostID: "A", Status: "完整完成", Records: [record({ sn: 1 })] }));
    expect([s.sessionID, s.recordPage, s.sessions.get("1")!.Records.length]).toEqual(["1", 0, 1]);
  });

  it("shows the selected host's log sessions and those of none, falling back to the last", () => {
    const s = readout("A");
    addSession(s, session({ ID: "a1", HostID: "A" }));
    addSession(s, session({ ID: "b1", HostID: "B" }));
    addSession(s, session({ ID: "i1", HostID: "" }));
    addSession(s, session({ ID: "a2", HostID: "A" }));
    addSession(s, session({ ID: "s1", HostID: "A", Kind: "sram" }));
    expect(logStrip(s).map((x) => x.ID)).toEqual(["a1", "i1", "a2"]);
    s.sessionID = "a1";
    s.recordPage = 2;
    expect(currentLogSession(s)?.ID).toBe("a1");
    expect(s.recordPage).toBe(2);
    s.hostID = "B";
    expect(currentLogSession(s)?.ID).toBe("i1");
    expect([s.sessionID, s.recordPage]).toEqual(["i1", 0]);
    forgetSession(s, "i1");
    expect(currentLogSession(s)?.ID).toBe("b1");
    s.hostID = "C";
    forgetSession(s, "b1");
    expect(currentLogSession(s)).toBeUndefined();
    expect(s.sessionID).toBe("");
  });

  it("takes the last remaining SRAM result when the current one is dropped", () => {
    const s = readout();
    addSession(s, session({ ID: "s1", Kind: "sram" }));
    addSession(s, session({ ID: "s2", Kind: "sram" }));
    addSession(s, session({ ID: "s3", Kind: "sram" }));
    s.sramID = "s2";
    s.rawOffset = 8192;
    forgetSession(s, "s1");
    expect([s.sramID, s.rawOffset]).toEqual(["s2", 8192]);
    forgetSession(s, "s2");
    expect([s.sramID, s.rawOffset]).toEqual(["s3", 0]);
    forgetSession(s, "s3");
    expect(s.sramID).toBe("");
  });
});

describe("SRAM raw pages", () => {
  it.each<[number, number, string, boolean, boolean]>([
    [0, 0, "0–0 / 0 B", false, false],
    [0, 1024, "0–1024 / 1024 B", false, false],
    [0, 4096, "0–4096 / 4096 B", false, false],
    [0, 4097, "0–4096 / 4097 B", false, true],
    [4096, 4097, "4096–4097 / 4097 B", true, false],
    [4096, 12288, "4096–8192 / 12288 B", true, true],
  ])("offset %i of %i bytes", (offset, read, line, prev, next) => {
    expect(rawPageLine(offset, read)).toBe(line);
    expect(hasPrevious(offset)).toBe(prev);
    expect(hasNext(offset, read)).toBe(next);
  });

  it("moves back a page but not below 0", () => {
    expect([previousOffset(8192), previousOffset(4096), previousOffset(100)]).toEqual([4096, 0, 0]);
  });

  it("drops an answer whose result or offset changed on the way", async () => {
    const view = { sramID: "s1", rawOffset: 4096 };
    const shown: string[] = [];
    const answers: ReturnType<typeof deferred<string>>[] = [];
    const asked: [string, number, number][] = [];
    const fetch = (id: string, offset: number, length: number) => {
      asked.push([id, offset, length]);
      const d = deferred<string>();
      answers.push(d);
      return d.promise;
    };
    const first = fetchRawPage(view, fetch, (t) => shown.push(t));
    view.rawOffset = 8192;
    const second = fetchRawPage(view, fetch, (t) => shown.push(t));
    const third = fetchRawPage(view, fetch, (t) => shown.push(t));
    view.sramID = "s2";
    answers[0]!.resolve("page 4096");
    answers[1]!.resolve("page 8192 of s1");
    answers[2]!.resolve("");
    expect(await Promise.all([first, second, third])).toEqual([false, false, false]);
    view.sramID = "s1";
    const fourth = fetchRawPage(view, fetch, (t) => shown.push(t));
    answers[3]!.resolve("");
    expect(await fourth).toBe(true);
    expect(shown).toEqual([kRawEmpty]);
    expect(asked).toEqual([
      ["s1", 4096, 4096],
      ["s1", 8192, 4096],
      ["s1", 8192, 4096],
      ["s1", 8192, 4096],
    ]);
  });
});

describe("history listing", () => {
  const file = (name: string): RCUHistoryFile => ({ Name: name, Path: `/h/${name}`, MAC: name.split("_")[0]!, Size: 1 });
  const files = [file("34D0B8123456_192.168.1.50_20250407_081509_1.dat"), file("34d0b8123456_x.bin"), file("UNKNOWN_10.0.0.1_2.dat"), file("notes.json")];
  const names = (l: { files: RCUHistoryFile[] }) => l.files.map((f) => f.Name.slice(0, 8));

  it.each<[string, string, boolean, string[], boolean]>([
    ["the host's files, MAC in any case", "34:d0:b8:12:34:56", false, ["34D0B812", "34d0b812"], true],
    ["every file when ticked", "34:D0:B8:12:34:56", true, ["34D0B812", "34d0b812", "UNKNOWN_", "notes.js"], true],
    ["every file without a host MAC", "", false, ["34D0B812", "34d0b812", "UNKNOWN_", "notes.js"], true],
    ["one file: no merge button", "UNKNOWN", false, ["UNKNOWN_"], false],
    ["no file", "00:00:00:00:00:01", false, [], false],
  ])("%s", (_name, mac, all, want, mergeAll) => {
    const listing = historyListing(files, mac, all);
    expect(names(listing)).toEqual(want);
    expect(listing.mergeAll).toBe(mergeAll);
  });
});
