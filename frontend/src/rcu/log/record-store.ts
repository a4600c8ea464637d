// The index of one session's records that filtering, paging and the timeline work on. A read
// appends to the session's record list while it is shown; `sync()` indexes what was appended
// since the last call, so nothing is computed twice for a record. A replaced or cleared list
// gets a new store (`storeFor`).
//
// Searching is the hot path (a keystroke over 500,000 records): it tests the fields one by one
// instead of building the joined text of every record, and lower-cases a record's detail text
// only for queries that have letters, once per record.

import type { RCULogRecord } from "../../backend-api";

/** A time range [from, to) in the milliseconds of `timestampMs`. */
export interface TimeRange {
  from: number;
  to: number;
}

/** What a record must match to be listed; null / "" means "any". */
export interface RecordFilter {
  type: number | null;
  sub: number | null;
  search: string;
  range: TimeRange | null;
}

export const kNoFilter: RecordFilter = { type: null, sub: null, search: "", range: null };

/** A sub-event offered by the sub-event list. */
export interface SubEventOption {
  sub: number;
  name: string;
}

const kDaysInMonth = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

/**
 * A record timestamp ("2025-03-07 08:05:09.042") as milliseconds, read as UTC so that the
 * host's wall-clock hours stay as written; NaN when the text is no calendar date (the parser
 * still forms a timestamp from a broken date field).
 */
export function timestampMs(text: string): number {
  if (text.length < 19) return NaN;
  const year = digits(text, 0, 4);
  const month = digits(text, 5, 7);
  const day = digits(text, 8, 10);
  const hour = digits(text, 11, 13);
  const minute = digits(text, 14, 16);
  const second = digits(text, 17, 19);
  const milli = text.length >= 23 ? digits(text, 20, 23) : 0;
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59) return NaN;
  if (second < 0 || second > 59 || milli < 0) return NaN;
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  if (day > kDaysInMonth[month - 1]! || (month === 2 && day === 29 && !leap)) return NaN;
  return Date.UTC(year, month - 1, day, hour, minute, second, milli);
}

function digits(text: string, from: number, to: number): number {
  let value = 0;
  for (let i = from; i < to; i++) {
    const d = text.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return -1;
    value = value * 10 + d;
  }
  return value;
}

/** A search text prepared once per scan. */
interface Query {
  /** Lower case, as the records are compared. */
  lower: string;
  /** Upper case, for the hex payload (upper-case hex digits, blanks and "**"). */
  upper: string;
  /** The query has letters: the detail text must be lower-cased to compare. */
  cased: boolean;
  /** The query has a blank, so it may run across the blanks that join the fields. */
  spansFields: boolean;
}

function prepareQuery(search: string): Query | null {
  if (search === "") return null;
  const lower = search.toLowerCase();
  return { lower, upper: search.toUpperCase(), cased: lower !== search.toUpperCase(), spansFields: /\s/.test(search) };
}

export class RecordStore {
  /** Milliseconds of each indexed record's timestamp (`timestampMs`). */
  times = new Float64Array(0);
  private indexed = 0;
  // sub-event → name, in first order: over all records, and per record type.
  private readonly subsAll = new Map<number, string>();
  private readonly subsByType = new Map<number, Map<number, string>>();
  // Lower-cased detail texts, filled on the first search with letters.
  private lowered: string[] = [];
  private readonly loweredNames = new Map<string, string>();

  constructor(readonly records: RCULogRecord[]) {
    this.sync();
  }

  /** The number of records indexed. */
  get size(): number {
    return this.indexed;
  }

  /** Indexes the records appended since the last call; returns how many there were. */
  sync(): number {
    const from = this.indexed;
    const to = this.records.length;
    if (to <= from) return 0;
    if (this.times.length < to) {
      const grown = new Float64Array(Math.max(to, this.times.length * 2, 1024));
      grown.set(this.times.subarray(0, from));
      this.times = grown;
    }
    for (let i = from; i < to; i++) {
      const r = this.records[i]!;
      this.times[i] = timestampMs(r.timestamp);
      if (!this.subsAll.has(r.sub_event)) this.subsAll.set(r.sub_event, r.sub_event_name);
      let ofType = this.subsByType.get(r.log_type);
      if (!ofType) this.subsByType.set(r.log_type, (ofType = new Map()));
      if (!ofType.has(r.sub_event)) ofType.set(r.sub_event, r.sub_event_name);
    }
    this.indexed = to;
    return to - from;
  }

  /** The distinct sub-events of the records of `type` (all records for null), in first order. */
  subEvents(type: number | null): SubEventOption[] {
    const subs = type === null ? this.subsAll : this.subsByType.get(type);
    return [...(subs ?? [])].map(([sub, name]) => ({ sub, name }));
  }

  /**
   * The positions of the indexed records that pass `filter`, in order; only the positions of
   * `candidates` are tested when given (they must be ascending).
   */
  select(filter: RecordFilter, candidates?: Iterable<number>): number[] {
    const query = prepareQuery(filter.search);
    const { type, sub, range } = filter;
    const hits: number[] = [];
    const test = (i: number): void => {
      const r = this.records[i]!;
      if (type !== null && r.log_type !== type) return;
      if (sub !== null && r.sub_event !== sub) return;
      if (range !== null) {
        const t = this.times[i]!;
        if (!(t >= range.from && t < range.to)) return;
      }
      if (query !== null && !this.contains(i, r, query)) return;
      hits.push(i);
    };
    if (candidates) for (const i of candidates) test(i);
    else for (let i = 0; i < this.indexed; i++) test(i);
    return hits;
  }

  // Whether detail_text, a blank, sub_event_name, a blank and raw_payload together contain the
  // query, ignoring case.
  private contains(i: number, r: RCULogRecord, q: Query): boolean {
    const raw = r.raw_payload;
    if (raw.includes(q.upper)) return true;
    const detail = q.cased ? this.lowerDetail(i) : r.detail_text;
    const name = q.cased ? this.lowerName(r.sub_event_name) : r.sub_event_name;
    if (detail.includes(q.lower) || name.includes(q.lower)) return true;
    if (!q.spansFields) return false;
    // A match across a joining blank lies within query-length characters of it.
    const reach = q.lower.length - 1;
    const head = raw.slice(0, reach);
    const joined = `${detail.slice(Math.max(0, detail.length - reach))} ${name} ${q.cased ? head.toLowerCase() : head}`;
    return joined.includes(q.lower);
  }

  private lowerDetail(i: number): string {
    let text = this.lowered[i];
    if (text === undefined) {
      if (this.lowered.length < this.indexed) this.lowered.length = this.indexed;
      text = this.records[i]!.detail_text.toLowerCase();
      this.lowered[i] = text;
    }
    return text;
  }

  private lowerName(name: string): string {
    let lower = this.loweredNames.get(name);
    if (lower === undefined) this.loweredNames.set(name, (lower = name.toLowerCase()));
    return lower;
  }
}

/**
 * The filtered positions of a store, recomputed as little as possible: records appended since
 * the last run are tested alone, and a search that extends the previous one tests only the
 * previous hits (typing narrows, it never adds).
 */
export class RecordSelection {
  private last: { store: RecordStore; filter: RecordFilter; size: number; hits: number[] } | null = null;

  run(store: RecordStore, filter: RecordFilter): number[] {
    const last = this.last;
    let hits: number[];
    if (last && last.store === store && sameRestriction(last.filter, filter) && narrows(last.filter.search, filter.search)) {
      hits = last.filter.search === filter.search ? last.hits.slice() : store.select(filter, last.hits);
      if (store.size > last.size) hits.push(...store.select(filter, range(last.size, store.size)));
    } else {
      hits = store.select(filter);
    }
    this.last = { store, filter: { ...filter }, size: store.size, hits };
    return hits;
  }

  /** Forgets the memo (the store's records were changed in place). */
  reset(): void {
    this.last = null;
  }
}

function sameRestriction(a: RecordFilter, b: RecordFilter): boolean {
  return a.type === b.type && a.sub === b.sub && a.range?.from === b.range?.from && a.range?.to === b.range?.to;
}

function narrows(before: string, after: string): boolean {
  return after.toLowerCase().includes(before.toLowerCase());
}

function* range(from: number, to: number): Iterable<number> {
  for (let i = from; i < to; i++) yield i;
}
