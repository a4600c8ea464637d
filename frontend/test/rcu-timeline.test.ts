import { describe, expect, it } from "vitest";
import type { RCUSegment } from "../src/backend-api";
import { RecordStore } from "../src/rcu/log/record-store";
import { aggregateTimeline, bucketRange, kHourMs, kTypeSlots, rangeLabel, type TimelineData } from "../src/rcu/log/timeline-data";
import { record } from "./rcu-fixtures";

const at = (day: number, hour: number, minute = 0) => `2025-04-${String(day).padStart(2, "0")} ${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}:00.000`;

/** Per bucket: the total and the non-zero slots as "slot:count". */
function columns(data: TimelineData): string[] {
  const out: string[] = [];
  for (let b = 0; b < data.buckets; b++) {
    const slots: string[] = [];
    for (let s = 0; s < kTypeSlots; s++) {
      const n = data.counts[b * kTypeSlots + s]!;
      if (n) slots.push(`${s}:${n}`);
    }
    out.push(`${data.totals[b]}${slots.length ? " " + slots.join(",") : ""}${data.gaps[b] ? " gap" + data.gaps[b] : ""}`);
  }
  return out;
}

describe("timeline buckets", () => {
  it("counts records per hour, stacked by type, with gaps and undated records apart", () => {
    const store = new RecordStore([
      record({ timestamp: at(7, 2, 59), log_type: 2 }),
      record({ timestamp: at(7, 3, 0), log_type: 2 }),
      record({ timestamp: at(7, 3, 30), log_type: 6, sn_gap: true }),
      record({ timestamp: at(7, 3, 59), log_type: 9 }),
      record({ timestamp: "2025-13-01 00:00:00.000", log_type: 2 }),
      record({ timestamp: at(7, 5, 10), log_type: 1 }),
    ]);
    const data = aggregateTimeline(store, [], null)!;
    expect(data.unit).toBe("hour");
    // Hours are shown by whole days.
    expect([data.start, data.buckets]).toEqual([Date.UTC(2025, 3, 7), 24]);
    expect(columns(data).slice(2, 6)).toEqual(["1 2:1", "3 0:1,2:1,6:1 gap1", "0", "1 1:1"]);
    expect(columns(data).filter((c) => c !== "0")).toHaveLength(3);
    expect([data.max, data.dated, data.undated]).toEqual([3, 5, 1]);
  });

  it.each<[string, string, string, "hour" | "day", number]>([
    ["one record", at(7, 3), at(7, 3), "hour", 24],
    ["exactly a week", at(1, 0), "2025-04-08 00:00:00.000", "day", 8],
    ["a week less a minute", at(1, 0), at(7, 23, 59), "hour", 168],
    ["six and a half days over eight dates", at(1, 20), at(8, 8), "hour", 192],
    ["two weeks", at(1, 12), at(15, 1), "day", 15],
  ])("%s: %s … %s in %s buckets", (_name, first, last, unit, buckets) => {
    const data = aggregateTimeline(new RecordStore([record({ timestamp: first }), record({ timestamp: last })]), [], null)!;
    expect(data.unit).toBe(unit);
    expect(data.buckets).toBe(buckets);
    expect(data.dated).toBe(2);
  });

  it("buckets only the shown range when zoomed in, by the range's own unit", () => {
    const store = new RecordStore([record({ timestamp: at(1, 1) }), record({ timestamp: at(7, 3, 15) }), record({ timestamp: at(20, 1) })]);
    expect(aggregateTimeline(store, [], null)!.unit).toBe("day");
    const day = { from: Date.UTC(2025, 3, 7), to: Date.UTC(2025, 3, 8) };
    const data = aggregateTimeline(store, [], day)!;
    expect([data.unit, data.buckets, data.dated]).toEqual(["hour", 24, 1]);
    expect(data.totals[3]).toBe(1);
    expect(bucketRange(data, 5, 3)).toEqual({ from: day.from + 3 * kHourMs, to: day.from + 6 * kHourMs });
    expect(bucketRange(data, -4, 99)).toEqual(day);
  });

  it("has nothing to draw without dated records", () => {
    expect(aggregateTimeline(new RecordStore([]), [], null)).toBeNull();
    expect(aggregateTimeline(new RecordStore([record({ timestamp: "bad" })]), [], null)).toBeNull();
  });

  it("places a missing block between the times of the records around it in the stream", () => {
    // Blocks of 100 bytes: present, missing, present, missing at the very end.
    const segments: RCUSegment[] = [
      { Address: 0x1000, Offset: 0, Length: 100, Missing: false },
      { Address: 0x1064, Offset: 100, Length: 100, Missing: true },
      { Address: 0x10c8, Offset: 100, Length: 100, Missing: false },
      { Address: 0x112c, Offset: 200, Length: 50, Missing: true },
    ];
    const store = new RecordStore([
      record({ timestamp: at(7, 1), frame_offset: 10 }),
      record({ timestamp: at(7, 2), frame_offset: 60 }),
      record({ timestamp: at(7, 4), frame_offset: 210, sn_gap: true }),
    ]);
    const data = aggregateTimeline(store, segments, null)!;
    expect(data.missing).toEqual([
      { from: Date.UTC(2025, 3, 7, 2), to: Date.UTC(2025, 3, 7, 4), bytes: 100 },
      { from: Date.UTC(2025, 3, 7, 4), to: Date.UTC(2025, 3, 7, 4), bytes: 50 },
    ]);
  });

  it("names ranges by hour or by day", () => {
    expect(rangeLabel({ from: Date.UTC(2025, 3, 7, 3), to: Date.UTC(2025, 3, 7, 4) })).toBe("2025-04-07 03:00 – 04:00");
    expect(rangeLabel({ from: Date.UTC(2025, 3, 7, 23), to: Date.UTC(2025, 3, 8, 1) })).toBe("2025-04-07 23:00 – 2025-04-08 01:00");
    expect(rangeLabel({ from: Date.UTC(2025, 3, 7), to: Date.UTC(2025, 3, 8) })).toBe("2025-04-07");
    expect(rangeLabel({ from: Date.UTC(2025, 3, 7), to: Date.UTC(2025, 3, 10) })).toBe("2025-04-07 – 2025-04-09");
  });
});
