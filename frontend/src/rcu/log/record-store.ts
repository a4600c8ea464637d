// The index of one session's records that filtering, paging and the timeline work on. A read
// appends to the session's record list while it is shown; `sync()` indexes what was appended
// since the last call, so nothing is computed twice for a record. A replaced or cleared list
// gets a new store (`storeFor`).
//
// Searching is the hot path (a keystroke over 500,000 records): the records' texts are joined
// into chunks of a few thousand, each scanned natively once per search (SearchChunk), instead
// of a string test per record.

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

// Searching joins the texts of up to this many consecutive records into one string per field,
// so that one native scan covers them all; a read appends to the last, open chunk.
const kChunkRecords = 4096;
// Stands between the records' texts in a chunk; no search text contains it.
const kSep = "\u0001";

/** A search text prepared once per scan. */
interface Query {
  text: string;
  /** Lower case, as the records are compared. */
  lower: string;
  /** The query has letters: matched ignoring case (else as it stands, which is faster). */
  cased: boolean;
}

function prepareQuery(search: string): Query | null {
  if (search === "" || search.includes(kSep)) return null;
  const lower = search.toLowerCase();
  return { text: search, lower, cased: lower !== search.toUpperCase() };
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/**
 * The searchable texts of a run of records: `text` holds each record's detail_text, a blank and
 * sub_event_name, `raw` its raw_payload, each record's part followed by kSep (and one kSep in
 * front). starts[k] is where record k's part begins; starts[count] is one past the last kSep.
 * A sealed (full) chunk takes the place of the records' own strings: their detail_text and
 * raw_payload become slices of it, so the index costs little memory of its own.
 */
class SearchChunk {
  readonly text: string;
  readonly raw: string;
  readonly textStarts: Uint32Array;
  readonly rawStarts: Uint32Array;

  constructor(
    records: RCULogRecord[],
    readonly first: number,
    readonly count: number,
  ) {
    const texts: string[] = [""];
    const raws: string[] = [""];
    this.textStarts = new Uint32Array(count + 1);
    this.rawStarts = new Uint32Array(count + 1);
    let t = 1;
    let w = 1;
    for (let k = 0; k < count; k++) {
      const r = records[first + k]!;
      const joined = `${r.detail_text} ${r.sub_event_name}`;
      texts.push(joined);
      raws.push(r.raw_payload);
      this.textStarts[k] = t;
      this.rawStarts[k] = w;
      t += joined.length + 1;
      w += r.raw_payload.length + 1;
    }
    this.textStarts[count] = t;
    this.rawStarts[count] = w;
    texts.push("");
    raws.push("");
    this.text = texts.join(kSep);
    this.raw = raws.join(kSep);
    if (count === kChunkRecords) {
      for (let k = 0; k < count; k++) {
        const r = records[first + k]!;
        const at = this.textStarts[k]!;
        r.detail_text = this.text.slice(at, at + r.detail_text.length);
        r.raw_payload = this.raw.slice(this.rawStarts[k]!, this.rawStarts[k + 1]! - 1);
      }
    }
  }

  /** Marks (in `marks`, by record position) every record whose joined search text contains `q`. */
  mark(q: Query, marks: Uint8Array): void {
    scan(this.text, this.textStarts, q.cased ? new RegExp(escapeRegExp(q.text), "gi") : q.text, (k) => (marks[this.first + k] = 1));
    scan(this.raw, this.rawStarts, q.cased ? new RegExp(escapeRegExp(q.text), "gi") : q.text, (k) => (marks[this.first + k] = 1));
    // A match across the blank between the name and the payload: the part before a blank of
    // the query ends the text, the part after it begins the payload.
    for (let p = q.text.indexOf(" "); p >= 0; p = q.text.indexOf(" ", p + 1)) {
      const before = q.text.slice(0, p);
      const after = q.cased ? q.lower.slice(p + 1) : q.text.slice(p + 1);
      const ending = q.cased ? new RegExp(escapeRegExp(before) + kSep, "gi") : before + kSep;
      scan(this.text, this.textStarts, ending, (k, end) => {
        if (end !== this.textStarts[k + 1]) return;
        const head = this.raw.substr(this.rawStarts[k]!, after.length);
        if ((q.cased ? head.toLowerCase() : head) === after && this.rawStarts[k]! + after.length < this.rawStarts[k + 1]!) {
          marks[this.first + k] = 1;
        }
      });
    }
  }
}

/**
 * Finds `pattern` in `hay` from the start; for each record (by `starts`) with a match calls
 * `found(record, end of the match)` once, for its first match, and goes on at the next record.
 */
function scan(hay: string, starts: Uint32Array, pattern: string | RegExp, found: (k: number, end: number) => void): void {
  const count = starts.length - 1;
  let k = 0;
  let from = starts[0]!;
  while (from < hay.length) {
    let at: number;
    let end: number;
    if (typeof pattern === "string") {
      at = hay.indexOf(pattern, from);
      end = at + pattern.length;
    } else {
      pattern.lastIndex = from;
      const m = pattern.exec(hay);
      at = m ? m.index : -1;
      end = m ? at + m[0].length : -1;
    }
    if (at < 0) return;
    while (k + 1 <= count && starts[k + 1]! <= at) k++;
    if (k >= count) return;
    found(k, end);
    from = starts[k + 1]!;
  }
}

export class RecordStore {
  /** Milliseconds of each indexed record's timestamp (`timestampMs`). */
  times = new Float64Array(0);
  private indexed = 0;
  // sub-event → name, in first order: over all records, and per record type.
  private readonly subsAll = new Map<number, string>();
  private readonly subsByType = new Map<number, Map<number, string>>();
  // The search chunks, made on the first search (or by prepareSearch) and as records arrive.
  private readonly chunks: SearchChunk[] = [];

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

  /**
   * Builds search chunks for at most `budgetMs` (so that the first search need not); returns
   * whether all indexed records are covered.
   */
  prepareSearch(budgetMs = Infinity): boolean {
    const started = performance.now();
    for (;;) {
      const last = this.chunks.at(-1);
      // An open chunk that records were appended to is made again.
      if (last && last.count < kChunkRecords && last.first + last.count < this.indexed) this.chunks.pop();
      const top = this.chunks.at(-1);
      const first = top ? top.first + top.count : 0;
      if (first >= this.indexed) return true;
      const count = Math.min(kChunkRecords, this.indexed - first);
      this.chunks.push(new SearchChunk(this.records, first, count));
      if (performance.now() - started > budgetMs) return first + count >= this.indexed;
    }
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
  select(filter: RecordFilter, candidates?: readonly number[]): number[] {
    const query = prepareQuery(filter.search);
    if (filter.search !== "" && query === null) return [];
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
      hits.push(i);
    };
    if (query === null) {
      if (candidates) for (const i of candidates) test(i);
      else for (let i = 0; i < this.indexed; i++) test(i);
      return hits;
    }
    // Few candidates are tested one by one; otherwise every chunk is scanned once.
    if (candidates && candidates.length * 16 < this.indexed) {
      for (const i of candidates) if (this.contains(this.records[i]!, query)) test(i);
      return hits;
    }
    this.prepareSearch();
    const marks = new Uint8Array(this.indexed);
    for (const chunk of this.chunks) chunk.mark(query, marks);
    if (candidates) {
      for (const i of candidates) if (marks[i]) test(i);
    } else {
      for (let i = 0; i < this.indexed; i++) if (marks[i]) test(i);
    }
    return hits;
  }

  // Whether detail_text, a blank, sub_event_name, a blank and raw_payload together contain the
  // query, ignoring case: the definition, for a few records at a time.
  private contains(r: RCULogRecord, q: Query): boolean {
    return `${r.detail_text} ${r.sub_event_name} ${r.raw_payload}`.toLowerCase().includes(q.lower);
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
      if (store.size > last.size) {
        const appended = Array.from({ length: store.size - last.size }, (_, k) => last.size + k);
        for (const i of store.select(filter, appended)) hits.push(i);
      }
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
