import { describe, expect, it } from "vitest";
import type { RCULogRecord } from "../src/backend-api";
import { hexDumpLines } from "../src/rcu/log/hex-dump";
import { clampPage, pageCount, pageLine, pageSpan } from "../src/rcu/log/paging";
import { RecordSelection, RecordStore, timestampMs, type RecordFilter } from "../src/rcu/log/record-store";
import { recordCells, recordDetail } from "../src/rcu/log/record-text";
import { record } from "./rcu-fixtures";

describe("record paging", () => {
  it.each<[number, number, number, { start: number; end: number }, string]>([
    [0, 0, 1, { start: 0, end: 0 }, "0–0 / 0 条"],
    [150, 0, 1, { start: 0, end: 150 }, "1–150 / 150 条"],
    [151, 0, 2, { start: 0, end: 150 }, "1–150 / 151 条"],
    [151, 1, 2, { start: 150, end: 151 }, "151–151 / 151 条"],
    // A page beyond the last (records were filtered away) is clamped to the last.
    [151, 9, 2, { start: 150, end: 151 }, "151–151 / 151 条"],
    [300, -1, 2, { start: 0, end: 150 }, "1–150 / 300 条"],
  ])("%i records, page %i", (count, page, pages, span, line) => {
    expect(pageCount(count)).toBe(pages);
    expect(clampPage(page, count)).toBe(span.start / 150);
    expect(pageSpan(page, count)).toEqual(span);
    expect(pageLine(page, count)).toBe(line);
  });
});

describe("hex dump", () => {
  it("lays out 16 bytes a line with offset, padded hex and characters", () => {
    const hex = "48 65 6C 6C 6F 00 7E 7F 20 1F 41 42 43 44 45 46 30 31";
    expect(hexDumpLines(hex)).toEqual([
      "0000  48 65 6C 6C 6F 00 7E 7F 20 1F 41 42 43 44 45 46  Hello.~. .ABCDEF",
      "0010  30 31                                            01",
    ]);
  });

  it("splits at any white space and shows masked bytes as dots", () => {
    expect(hexDumpLines("  41\t** \n42 ")).toEqual(["0000  41 ** 42" + " ".repeat(39) + "  A.B"]);
    expect(hexDumpLines("")).toEqual([]);
  });

  it("numbers lines past 0x100 bytes in hex", () => {
    const lines = hexDumpLines(Array(0x111).fill("00").join(" "));
    expect(lines).toHaveLength(18);
    expect(lines[16]!.slice(0, 4)).toBe("0100");
    expect(lines[17]).toBe("0110  00" + " ".repeat(45) + "  .");
  });
});

describe("record texts", () => {
  it("marks a sequence gap in the SN cell and at the end of the detail", () => {
    const r = record({ sn: 7, sn_gap: true, parse_warning: " 载荷长度不足", frame_offset: 4096, raw_payload: "41 42" });
    expect(recordCells(r)).toEqual(["⚠ 7", "2025-04-07 08:15:09.042", "系统运行信息记录", "PHY状态变化", "PHY状态变化: 插入"]);
    expect(recordDetail(r)).toBe(
      [
        "{",
        '  "raw": "01 01",',
        '  "state": 1,',
        '  "state_name": "插入"',
        "}",
        "",
        "原始载荷 HEX / ASCII",
        "0000  41 42" + " ".repeat(42) + "  AB",
        "",
        "偏移 4096 / 帧长 15",
        "提示： 载荷长度不足",
        "SN 不连续，可能存在缺失记录",
      ].join("\n"),
    );
  });

  it("leaves out the notes of a clean record", () => {
    const detail = recordDetail(record({ detail: {}, raw_payload: "" }));
    expect(detail).toBe("{}\n\n原始载荷 HEX / ASCII\n\n偏移 0 / 帧长 15");
    expect(recordCells(record({ sn: 3 }))[0]).toBe("3");
  });
});

describe("timestamps", () => {
  it.each<[string, number]>([
    ["2025-04-07 08:15:09.042", Date.UTC(2025, 3, 7, 8, 15, 9, 42)],
    ["2024-02-29 00:00:00.000", Date.UTC(2024, 1, 29)],
    ["2025-02-29 00:00:00.000", NaN],
    ["2025-13-01 00:00:00.000", NaN],
    ["2025-00-01 00:00:00.000", NaN],
    ["2025-04-00 00:00:00.000", NaN],
    ["2025-04-31 00:00:00.000", NaN],
    ["", NaN],
  ])("%s", (text, ms) => {
    expect(timestampMs(text)).toBe(ms);
  });
});

describe("record filter", () => {
  const records = [
    record({ sn: 1, log_type: 1, sub_event: 5, sub_event_name: "复位源", detail_text: "复位源: 上电复位", raw_payload: "05 02" }),
    record({ sn: 2, log_type: 2, sub_event: 4, sub_event_name: "网络初始化参数", detail_text: "网络初始化: IP=192.168.1.10", raw_payload: "04 C0 A8 01 0A" }),
    record({ sn: 3, log_type: 6, sub_event: 2, sub_event_name: "网络接收", detail_text: "网络接收: Socket=1 数据=AA 55", raw_payload: "02 01 DE AD BE EF" }),
    record({ sn: 4, log_type: 2, sub_event: 1, sub_event_name: "PHY状态变化", detail_text: "PHY状态变化: 拔出", raw_payload: "01 00" }),
  ];
  const store = new RecordStore(records);
  const sns = (f: Partial<RecordFilter>) =>
    store.select({ type: null, sub: null, search: "", range: null, ...f }).map((i) => records[i]!.sn);

  it.each<[string, Partial<RecordFilter>, number[]]>([
    ["no filter", {}, [1, 2, 3, 4]],
    ["type", { type: 2 }, [2, 4]],
    ["type and sub-event", { type: 2, sub: 1 }, [4]],
    ["sub-event across types", { sub: 5 }, [1]],
    ["detail text, any case", { search: "ip=192" }, [2]],
    ["sub-event name", { search: "phy" }, [4]],
    ["only inside the payload hex", { search: "de ad" }, [3]],
    ["payload hex in lower case", { search: "beef" }, []],
    ["payload hex across a blank", { search: "be ef" }, [3]],
    ["across the blank between detail and name", { search: "拔出 phy" }, [4]],
    ["across the blank between name and payload", { search: "复位源 05" }, [1]],
    ["name, blank, payload and detail all at once", { search: "上电复位 复位源 05 02" }, [1]],
    ["search within a type", { type: 6, search: "socket" }, [3]],
    ["nothing matches", { search: "zzz" }, []],
    ["time range", { range: { from: Date.UTC(2025, 3, 7, 8), to: Date.UTC(2025, 3, 7, 9) } }, [1, 2, 3, 4]],
    ["time range before the records", { range: { from: 0, to: Date.UTC(2025, 3, 7, 8) } }, []],
  ])("%s", (_name, filter, want) => {
    expect(sns(filter)).toEqual(want);
  });

  it("offers the sub-events of the chosen type in first order, named by their first record", () => {
    expect(store.subEvents(null)).toEqual([
      { sub: 5, name: "复位源" },
      { sub: 4, name: "网络初始化参数" },
      { sub: 2, name: "网络接收" },
      { sub: 1, name: "PHY状态变化" },
    ]);
    expect(store.subEvents(2)).toEqual([
      { sub: 4, name: "网络初始化参数" },
      { sub: 1, name: "PHY状态变化" },
    ]);
    expect(store.subEvents(7)).toEqual([]);
  });
});

// The selection's shortcuts (narrowing, appended records) against the plain definition.
describe("record selection", () => {
  const words = ["PHY", "phy", "插入", "拔出", "IP=10", "0A", "ff", "Socket", " ", "复位"];
  function randomRecord(rand: () => number, sn: number): RCULogRecord {
    const pick = () => words[Math.floor(rand() * words.length)]!;
    const bytes = Array.from({ length: 1 + Math.floor(rand() * 6) }, () =>
      Math.floor(rand() * 256).toString(16).toUpperCase().padStart(2, "0"),
    );
    return record({
      sn,
      log_type: 1 + Math.floor(rand() * 3),
      sub_event: Math.floor(rand() * 3),
      sub_event_name: pick() + pick(),
      detail_text: pick() + pick() + pick(),
      raw_payload: bytes.join(" "),
      timestamp: `2025-04-0${1 + Math.floor(rand() * 3)} 0${Math.floor(rand() * 10)}:00:00.000`,
    });
  }
  function naive(rs: RCULogRecord[], f: RecordFilter): number[] {
    const out: number[] = [];
    rs.forEach((r, i) => {
      if (f.type !== null && r.log_type !== f.type) return;
      if (f.sub !== null && r.sub_event !== f.sub) return;
      const t = timestampMs(r.timestamp);
      if (f.range && !(t >= f.range.from && t < f.range.to)) return;
      const hay = `${r.detail_text} ${r.sub_event_name} ${r.raw_payload}`.toLowerCase();
      if (f.search && !hay.includes(f.search.toLowerCase())) return;
      out.push(i);
    });
    return out;
  }

  it("agrees with the plain filter while typing, deleting and reading on", () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const records: RCULogRecord[] = [];
    const store = new RecordStore(records);
    const selection = new RecordSelection();
    const searches = ["", "p", "ph", "phy", "phy ", "phy 插", "ph", "", "0", "0a", "0a f", "a ff", "复", "复位", "x"];
    for (let round = 0; round < 40; round++) {
      for (let k = 0; k < 25; k++) records.push(randomRecord(rand, records.length));
      store.sync();
      const filter: RecordFilter = {
        type: rand() < 0.3 ? 1 + Math.floor(rand() * 3) : null,
        sub: rand() < 0.2 ? Math.floor(rand() * 3) : null,
        search: searches[round % searches.length]!,
        range: rand() < 0.2 ? { from: Date.UTC(2025, 3, 2), to: Date.UTC(2025, 3, 3) } : null,
      };
      for (const search of [filter.search, filter.search + "y", filter.search]) {
        const f = { ...filter, search };
        expect(selection.run(store, f)).toEqual(naive(records, f));
      }
    }
  });
});

describe("record search over many records", () => {
  it("finds matches in every chunk and leaves the records' texts as they were", () => {
    const records = Array.from({ length: 9000 }, (_, i) =>
      record({ sn: i & 255, detail_text: `Socket=${i} 数据`, sub_event_name: i % 2 ? "网络接收" : "网络发送", raw_payload: `0${i % 10} ${(i % 256).toString(16).toUpperCase().padStart(2, "0")} FF` }),
    );
    const before = records.map((r) => [r.detail_text, r.raw_payload]);
    const store = new RecordStore(records);
    expect(store.prepareSearch()).toBe(true);
    expect(records.map((r) => [r.detail_text, r.raw_payload])).toEqual(before);
    const find = (search: string) => store.select({ type: null, sub: null, search, range: null });
    expect(find("socket=8999 ")).toEqual([8999]);
    expect(find("socket=4096 数据 网络发送 06 00")).toEqual([4096]);
    expect(find(" 网络接收 09 ").length).toBe(900);
    expect(find("ff").length).toBe(9000);
    expect(find("0a ff")).toEqual(records.flatMap((_r, i) => (i % 256 === 10 ? [i] : [])));
    // Records read on after the search: the open chunk is made again.
    records.push(record({ detail_text: "Socket=9000 数据", raw_payload: "AB CD" }));
    store.sync();
    expect(find("ab cd")).toEqual([9000]);
    expect(find("socket=9000")).toEqual([9000]);
  });
});
