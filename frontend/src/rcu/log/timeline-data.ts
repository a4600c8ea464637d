// The timeline's numbers: records per time bucket, stacked by record type, with the sequence
// gaps per bucket and the time spans of missing read blocks. Computed from the store's typed
// arrays in one pass (a few milliseconds for 500,000 records), so it is redone whole whenever
// the session's records or the shown range change, and drawing never looks at a record.

import type { RCULogRecord, RCUSegment } from "../../backend-api";
import type { RecordStore, TimeRange } from "./record-store";

export type BucketUnit = "hour" | "day";

export const kHourMs = 3_600_000;
export const kDayMs = 86_400_000;
/** Spans up to a week are drawn in hours (whole days of them, at most 192 buckets), longer ones in days. */
export const kHourlySpanMs = 7 * kDayMs;

/** Stack slots: record types 1–7 in their own slot, every other type in slot 0. */
export const kTypeSlots = 8;

export function typeSlot(logType: number): number {
  return logType >= 1 && logType <= 7 ? logType : 0;
}

/** A missing read block placed in time between the records around it. */
export interface MissingSpan {
  from: number;
  to: number;
  bytes: number;
}

export interface TimelineData {
  unit: BucketUnit;
  bucketMs: number;
  /** Start of the first bucket (aligned to the unit). */
  start: number;
  buckets: number;
  /** Records per bucket and slot: counts[bucket * kTypeSlots + slot]. */
  counts: Uint32Array;
  totals: Uint32Array;
  /** Records with `sn_gap` per bucket. */
  gaps: Uint32Array;
  /** The largest bucket total. */
  max: number;
  /** Records in the shown range, and records without a usable timestamp (never drawn). */
  dated: number;
  undated: number;
  missing: MissingSpan[];
}

/** Hours for spans up to a week, else days. */
export function unitFor(spanMs: number): BucketUnit {
  return spanMs <= kHourlySpanMs ? "hour" : "day";
}

export function unitMs(unit: BucketUnit): number {
  return unit === "hour" ? kHourMs : kDayMs;
}

/**
 * Buckets the store's records over `view` (all dated records when null), with the missing
 * blocks of `segments`; null when no record falls in the range.
 */
export function aggregateTimeline(store: RecordStore, segments: readonly RCUSegment[], view: TimeRange | null): TimelineData | null {
  const n = store.size;
  const times = store.times;
  let min = Infinity;
  let max = -Infinity;
  let undated = 0;
  for (let i = 0; i < n; i++) {
    const t = times[i]!;
    if (t !== t) {
      undated++;
      continue;
    }
    if (t < min) min = t;
    if (t > max) max = t;
  }
  if (!view && !(max >= min)) return null;
  let from = view ? view.from : min;
  let to = view ? view.to : max + 1;
  if (!(to > from)) return null;
  const unit = unitFor(to - from);
  if (!view && unit === "hour") {
    // Hours are shown by whole days, so that a short log stands at its time of day.
    from = Math.floor(from / kDayMs) * kDayMs;
    to = Math.ceil(to / kDayMs) * kDayMs;
  }
  const bucketMs = unitMs(unit);
  const start = Math.floor(from / bucketMs) * bucketMs;
  const buckets = Math.max(1, Math.ceil((to - start) / bucketMs));
  const counts = new Uint32Array(buckets * kTypeSlots);
  const totals = new Uint32Array(buckets);
  const gaps = new Uint32Array(buckets);
  const records = store.records;
  let dated = 0;
  for (let i = 0; i < n; i++) {
    const t = times[i]!;
    if (!(t >= from && t < to)) continue;
    const b = Math.floor((t - start) / bucketMs);
    const r = records[i]!;
    counts[b * kTypeSlots + typeSlot(r.log_type)]++;
    totals[b]++;
    if (r.sn_gap) gaps[b]++;
    dated++;
  }
  if (dated === 0 && !view) return null;
  let top = 0;
  for (let b = 0; b < buckets; b++) if (totals[b]! > top) top = totals[b]!;
  const missing = missingSpans(segments, records, times, n).filter((m) => m.to >= start && m.from < start + buckets * bucketMs);
  return { unit, bucketMs, start, buckets, counts, totals, gaps, max: top, dated, undated, missing };
}

/**
 * The time spans of the missing blocks of a read: a missing block lies in the stream (where
 * record offsets count the missing bytes too) between the last record before it and the
 * first one after it, so it spans their times. Blocks without a dated neighbour are left out.
 */
export function missingSpans(
  segments: readonly RCUSegment[],
  records: readonly RCULogRecord[],
  times: Float64Array,
  count: number,
): MissingSpan[] {
  const spans: MissingSpan[] = [];
  let position = 0;
  for (const seg of segments) {
    const begin = position;
    position += seg.Length;
    if (!seg.Missing) continue;
    const before = firstAtOrAfter(records, count, begin) - 1;
    const after = firstAtOrAfter(records, count, position);
    const tBefore = before >= 0 ? times[before]! : NaN;
    const tAfter = after < count ? times[after]! : NaN;
    const a = tBefore === tBefore ? tBefore : tAfter;
    const b = tAfter === tAfter ? tAfter : tBefore;
    if (a !== a) continue;
    spans.push({ from: Math.min(a, b), to: Math.max(a, b), bytes: seg.Length });
  }
  return spans;
}

// The first record position whose frame begins at or after `offset` (records are in stream order).
function firstAtOrAfter(records: readonly RCULogRecord[], count: number, offset: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (records[mid]!.frame_offset < offset) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The range of buckets `a` to `b` (either order), clamped to the data. */
export function bucketRange(data: TimelineData, a: number, b: number): TimeRange {
  const lo = Math.max(0, Math.min(a, b, data.buckets - 1));
  const hi = Math.min(data.buckets - 1, Math.max(a, b, 0));
  return { from: data.start + lo * data.bucketMs, to: data.start + (hi + 1) * data.bucketMs };
}

/** "2025-03-07 03:00" (hour buckets) or "2025-03-07" (days) for a time of the timeline. */
export function timelineLabel(ms: number, unit: BucketUnit): string {
  const iso = new Date(ms).toISOString();
  return unit === "hour" ? `${iso.slice(0, 10)} ${iso.slice(11, 16)}` : iso.slice(0, 10);
}

/** A range as its caption: "2025-03-07 03:00 – 04:00", or the two dates for day ranges. */
export function rangeLabel(range: TimeRange): string {
  const unit: BucketUnit = range.from % kDayMs === 0 && range.to % kDayMs === 0 ? "day" : "hour";
  const from = timelineLabel(range.from, unit);
  if (unit === "day") {
    const last = timelineLabel(range.to - kDayMs, "day");
    return last === from ? from : `${from} – ${last}`;
  }
  const to = timelineLabel(range.to, "hour");
  return to.slice(0, 10) === from.slice(0, 10) ? `${from} – ${to.slice(11)}` : `${from} – ${to}`;
}
