// CommunicationCache: the bounded line cache of the serial communication log. It is bounded by
// content size (each entry costs its UTF-8 length plus 128 bytes), not by line count; the oldest
// entries leave first and are counted as retired. The complete record is the session journal.

import { utf8Length, type LogEntry } from "./log-entry";

export const kCacheLimitBytes = 20 * 1024 * 1024;
export const kEntryOverheadBytes = 128;
// A list with a removed head is compacted only past this many removed entries (and half the list).
export const kCompactAfter = 4096;

export class CommunicationCache {
  private entries: LogEntry[] = [];
  private head = 0;
  private totalCost = 0;
  private retiredCount = 0;

  constructor(private readonly limit = kCacheLimitBytes) {}

  /** Total cost of the cached entries, in bytes. */
  get total(): number {
    return this.totalCost;
  }

  /** Entries removed from the cache since the last clear. */
  get retired(): number {
    return this.retiredCount;
  }

  get size(): number {
    return this.entries.length - this.head;
  }

  add(entry: LogEntry): void {
    entry.cost = utf8Length(entry.Text) + kEntryOverheadBytes;
    this.totalCost += entry.cost;
    this.entries.push(entry);
  }

  /** Re-computes the cost of an entry whose text changed; nothing once it has left the cache. */
  update(entry: LogEntry): void {
    if (entry.cost === undefined) return;
    const cost = utf8Length(entry.Text) + kEntryOverheadBytes;
    this.totalCost += cost - entry.cost;
    entry.cost = cost;
  }

  /** Removes the oldest entries while the total exceeds the limit. */
  trim(): void {
    while (this.totalCost > this.limit && this.head < this.entries.length) {
      const oldest = this.entries[this.head]!;
      this.totalCost -= oldest.cost ?? 0;
      oldest.cost = undefined;
      this.head++;
      this.retiredCount++;
    }
    if (this.head > kCompactAfter && this.head * 2 > this.entries.length) {
      this.entries = this.entries.slice(this.head);
      this.head = 0;
    }
  }

  clear(): void {
    for (let i = this.head; i < this.entries.length; i++) this.entries[i]!.cost = undefined;
    this.entries = [];
    this.head = 0;
    this.totalCost = 0;
    this.retiredCount = 0;
  }

  /** The cached entries, oldest first. */
  *[Symbol.iterator](): IterableIterator<LogEntry> {
    for (let i = this.head; i < this.entries.length; i++) yield this.entries[i]!;
  }
}
