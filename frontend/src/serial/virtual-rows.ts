// VirtualRows: the drawn window of a long list of log entries. Only the rows within an overscan
// around the view exist in the DOM; a spacer above and one below stand for the others, sized
// from LogRowHeights (the estimate until a row has been drawn and measured). Drawing either
// follows the tail or keeps an anchor (the entry at the top of the view and the offset into
// it) in place while entries are appended or leave the head. A manual pause freezes the tail:
// entries after the last one drawn are listed and counted but not drawn.
//
// The listed entries are those the caller appends (already filtered); an entry whose `cost`
// is gone has left the line cache and is dropped from the head by `dropGoneHead`.

import { kCompactAfter } from "./communication-cache";
import type { LogEntry } from "./log-entry";
import { LogRowHeights } from "./log-row-heights";

/** Rows drawn beyond each edge of the view, px. */
export const kOverscanPx = 240;
/** How close to the end the view counts as at the end, px. */
export const kBottomSlackPx = 2;

/** The scrolling element as the rows see it; layout reads go through it. */
export interface Viewport {
  /** Shown and given a height: drawing and measuring make sense. */
  laidOut(): boolean;
  width(): number;
  height(): number;
  scrollTop: number;
  /** Scrolls as far down as the content allows. */
  scrollToEnd(): void;
  /** Distance from the bottom of the view to the end of the content, px. */
  distanceToEnd(): number;
  /** Height of a drawn row, px. */
  rowHeight(row: HTMLElement): number;
}

/** The viewport of a scrolling element. */
export function elementViewport(el: HTMLElement): Viewport {
  return {
    laidOut: () => el.isConnected && el.getClientRects().length > 0 && el.clientHeight > 0,
    width: () => el.clientWidth,
    height: () => el.clientHeight,
    get scrollTop() {
      return el.scrollTop;
    },
    set scrollTop(value: number) {
      el.scrollTop = value;
    },
    scrollToEnd: () => (el.scrollTop = el.scrollHeight),
    distanceToEnd: () => el.scrollHeight - el.scrollTop - el.clientHeight,
    rowHeight: (row) => row.getBoundingClientRect().height,
  };
}

/** Makes and fills the element of a row; rows are reused for other entries. */
export interface RowRenderer {
  create(): HTMLElement;
  fill(row: HTMLElement, entry: LogEntry): void;
}

/** The elements the rows live in: the spacers around the box of drawn rows. */
export interface RowBoxes {
  topSpacer: HTMLElement;
  rows: HTMLElement;
  bottomSpacer: HTMLElement;
}

/** A position to keep: the entry at the top of the view and the offset into it, px. */
export interface Anchor {
  entry: LogEntry | null;
  offset: number;
}

export const kNoAnchor: Anchor = { entry: null, offset: 0 };

export class VirtualRows {
  private visible: LogEntry[] = [];
  /** Entries before this index have left the list. */
  private head = 0;
  private readonly heights = new LogRowHeights();
  private readonly drawn = new Map<LogEntry, HTMLElement>();
  private readonly pool: HTMLElement[] = [];
  private isFollowing = true;
  // The frozen tail of a manual pause: the last entry drawn, null for an empty one, undefined for none.
  private frozen: LogEntry | null | undefined;
  private lastSetScrollTop = 0;
  private viewHeight = 0;
  private viewWidth = -1;

  /** `onDrawn` runs after every draw, also one skipped because the view is not laid out. */
  constructor(
    private readonly boxes: RowBoxes,
    private readonly viewport: Viewport,
    private readonly renderer: RowRenderer,
    private readonly onDrawn: () => void = () => {},
  ) {}

  /** Entries listed. */
  get size(): number {
    return this.visible.length - this.head;
  }

  /** Entries that may be drawn: those up to the frozen tail. */
  get drawable(): number {
    return this.end() - this.head;
  }

  get following(): boolean {
    return this.isFollowing;
  }

  // ---- the list ----

  append(entry: LogEntry): void {
    entry.index = this.visible.length;
    this.visible.push(entry);
    this.heights.push();
  }

  /** Lists `entries` instead of the present ones; every height back to the estimate. */
  rebuild(entries: Iterable<LogEntry>): void {
    this.unlistAll();
    for (const e of entries) {
      e.index = this.visible.length;
      this.visible.push(e);
    }
    this.heights.reset(this.visible.length);
    for (const [e, row] of this.drawn) this.recycle(e, row);
  }

  /** Drops the entries at the head that have left the line cache; compacts the list rarely. */
  dropGoneHead(): void {
    while (this.head < this.visible.length && this.visible[this.head]!.cost === undefined) {
      this.visible[this.head++]!.index = -1;
    }
    if (this.head > kCompactAfter && this.head * 2 > this.visible.length) {
      this.visible = this.visible.slice(this.head);
      this.visible.forEach((e, i) => (e.index = i));
      this.head = 0;
      this.heights.reset(this.visible.length);
    }
  }

  /** An entry's text changed: its drawn row shows the new text, else its height is estimated again. */
  changed(entry: LogEntry): void {
    const row = this.drawn.get(entry);
    if (row) this.renderer.fill(row, entry);
    else if (this.listed(entry)) this.heights.set(entry.index!, this.heights.estimate);
  }

  // ---- following and pausing ----

  /** Follows the tail again, unfreezing it. */
  follow(): void {
    this.isFollowing = true;
    this.frozen = undefined;
    this.lastSetScrollTop = this.viewport.scrollTop;
  }

  /** Stops following and freezes the tail at the last entry listed. */
  pause(): void {
    this.isFollowing = false;
    this.frozen = this.size > 0 ? this.visible[this.visible.length - 1]! : null;
  }

  /** Lets every listed entry be drawn again (the list was filtered anew). */
  unfreeze(): void {
    this.frozen = undefined;
  }

  /** Whether the view was scrolled by someone other than the last draw. */
  scrolledByUser(): boolean {
    return Math.abs(this.viewport.scrollTop - this.lastSetScrollTop) > 1;
  }

  /**
   * Takes over a scroll the user made since the last draw: the tail is unfrozen and following
   * goes on only at the end of the content. Returns whether there was one.
   */
  takeUserScroll(): boolean {
    if (!this.viewport.laidOut() || !this.scrolledByUser()) return false;
    this.frozen = undefined;
    this.isFollowing = this.atEnd();
    return true;
  }

  atEnd(): boolean {
    return this.viewport.distanceToEnd() <= kBottomSlackPx;
  }

  // ---- geometry ----

  /** The entry at the top of the view now, with the offset into it. */
  anchor(): Anchor {
    const end = this.end();
    if (end <= this.head) return kNoAnchor;
    const y = this.base() + this.viewport.scrollTop;
    const i = Math.max(this.head, Math.min(this.heights.indexAt(y), end - 1));
    return { entry: this.visible[i]!, offset: y - this.heights.top(i) };
  }

  /** The first and last row in the view, counted from 1 among the listed entries; 0 and 0 for none. */
  rowsInView(): { first: number; last: number } {
    const end = this.end();
    if (end <= this.head) return { first: 0, last: 0 };
    const top = this.base() + this.viewport.scrollTop;
    const first = Math.min(this.heights.indexAt(top), end - 1) - this.head + 1;
    const last = Math.min(this.heights.indexAt(top + Math.max(1, this.viewHeight) - 1), end - 1) - this.head + 1;
    return { first, last };
  }

  /** The view's size changed: a new width re-wraps the rows, so every height returns to the estimate. */
  resized(): void {
    if (!this.viewport.laidOut()) return;
    const width = this.viewport.width();
    if (width === this.viewWidth && this.viewport.height() === this.viewHeight) return;
    const anchor = this.anchor();
    if (width !== this.viewWidth) this.heights.reset();
    this.viewWidth = width;
    this.draw(anchor);
  }

  // ---- drawing ----

  /** Draws the rows around `anchor` (or at the tail while following) and scrolls to them. */
  draw(anchor: Anchor): void {
    if (this.viewport.laidOut()) this.drawLaidOut(anchor);
    this.onDrawn();
  }

  private drawLaidOut(anchor: Anchor): void {
    this.viewHeight = this.viewport.height();
    const end = this.end();
    let target = 0;
    for (let pass = 0; pass < 3; pass++) {
      target = this.targetScroll(anchor, end);
      const [first, last] = this.drawRange(target, end);
      this.placeRows(first, last, end);
      // The spacers do not depend on the drawn rows' heights: set them before the one layout
      // that measuring the rows forces.
      this.boxes.topSpacer.style.height = `${this.heights.top(first) - this.base()}px`;
      this.boxes.bottomSpacer.style.height = `${this.heights.top(end) - this.heights.top(last)}px`;
      if (!this.measureRows(first, last)) break;
      target = this.targetScroll(anchor, end);
      // Measured heights may leave part of the view uncovered; one more pass fills it.
      const covered =
        this.heights.top(first) - this.base() <= target && this.heights.top(last) - this.base() >= target + this.viewHeight;
      if (covered || last >= end) break;
    }
    if (this.isFollowing) this.viewport.scrollToEnd();
    else this.viewport.scrollTop = target;
    this.lastSetScrollTop = this.viewport.scrollTop;
  }

  /** End (exclusive) of the entries that may be drawn: the frozen tail limits it. */
  private end(): number {
    if (this.frozen === undefined) return this.visible.length;
    if (this.frozen === null || !this.listed(this.frozen)) return this.head;
    return this.frozen.index! + 1;
  }

  private listed(e: LogEntry): boolean {
    return e.index !== undefined && e.index >= this.head && this.visible[e.index] === e;
  }

  /** Top of the first listed entry in the height geometry. */
  private base(): number {
    return this.heights.top(this.head);
  }

  private targetScroll(anchor: Anchor, end: number): number {
    const max = Math.max(0, this.heights.top(end) - this.base() - this.viewHeight);
    if (this.isFollowing) return max;
    if (!anchor.entry || !this.listed(anchor.entry)) return 0;
    const i = anchor.entry.index!;
    const offset = Math.min(anchor.offset, this.heights.height(i) - 1);
    return Math.max(0, Math.min(this.heights.top(i) - this.base() + offset, max));
  }

  /** Rows [first, last) within the overscan around the view at `target`. */
  private drawRange(target: number, end: number): [number, number] {
    if (end <= this.head) return [this.head, this.head];
    const b = this.base();
    const first = Math.max(this.head, this.heights.indexAt(b + Math.max(0, target - kOverscanPx)));
    const last = Math.min(end, this.heights.indexAt(b + target + this.viewHeight + kOverscanPx) + 1);
    return [first, Math.max(first, last)];
  }

  private placeRows(first: number, last: number, end: number): void {
    const wanted = new Set(this.visible.slice(first, last));
    for (const [e, row] of this.drawn) if (!wanted.has(e) || e.index! >= end) this.recycle(e, row);
    const before = document.createDocumentFragment();
    const after = document.createDocumentFragment();
    let seenKept = false;
    for (let i = first; i < last; i++) {
      const e = this.visible[i]!;
      if (this.drawn.has(e)) seenKept = true;
      else (seenKept ? after : before).append(this.makeRow(e));
    }
    this.boxes.rows.prepend(before);
    this.boxes.rows.append(after);
  }

  /** Measures the drawn rows into the geometry; false when nothing is drawn. */
  private measureRows(first: number, last: number): boolean {
    if (first >= last) return false;
    for (let i = first; i < last; i++) {
      const row = this.drawn.get(this.visible[i]!);
      if (row) this.heights.set(i, Math.max(1, this.viewport.rowHeight(row)));
    }
    return true;
  }

  private makeRow(e: LogEntry): HTMLElement {
    const row = this.pool.pop() ?? this.renderer.create();
    this.renderer.fill(row, e);
    this.drawn.set(e, row);
    return row;
  }

  private recycle(e: LogEntry, row: HTMLElement): void {
    row.remove();
    this.drawn.delete(e);
    this.pool.push(row);
  }

  private unlistAll(): void {
    for (let i = this.head; i < this.visible.length; i++) this.visible[i]!.index = -1;
    this.visible = [];
    this.head = 0;
  }
}
