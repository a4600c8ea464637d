import { describe, expect, it } from "vitest";
import type { LogEntry } from "../src/serial/log-entry";
import { kEstimatedRowPx } from "../src/serial/log-row-heights";
import { kOverscanPx, VirtualRows, type Viewport } from "../src/serial/virtual-rows";

const kViewPx = 100;
const kRowPx = 20; // what a drawn row measures; the estimate is 18
const kTallRowPx = 54;
const kShortRowPx = 3;

/**
 * The rows in a scrolling box of kViewPx, laid out as a browser would: the content is the two
 * spacers and the drawn rows, a row measures kRowPx (kTallRowPx or kShortRowPx when its text
 * starts with "tall" or "short"), and the scroll position stays within the content.
 */
function setup(count = 0, text = (i: number) => `line ${i}`) {
  const boxes = { topSpacer: document.createElement("div"), rows: document.createElement("div"), bottomSpacer: document.createElement("div") };
  const rowHeight = (row: HTMLElement) =>
    row.textContent!.startsWith("tall") ? kTallRowPx : row.textContent!.startsWith("short") ? kShortRowPx : kRowPx;
  const content = () =>
    parseFloat(boxes.topSpacer.style.height || "0") +
    [...boxes.rows.children].reduce((sum, row) => sum + rowHeight(row as HTMLElement), 0) +
    parseFloat(boxes.bottomSpacer.style.height || "0");
  let top = 0;
  let draws = 0;
  const view = {
    laidOut: true,
    width: 400,
    get max() {
      return Math.max(0, content() - kViewPx);
    },
  };
  const viewport: Viewport = {
    laidOut: () => view.laidOut,
    width: () => view.width,
    height: () => kViewPx,
    get scrollTop() {
      return top;
    },
    set scrollTop(value) {
      top = Math.max(0, Math.min(value, view.max));
    },
    scrollToEnd: () => (top = view.max),
    distanceToEnd: () => content() - top - kViewPx,
    rowHeight,
  };
  const rows = new VirtualRows(
    boxes,
    viewport,
    { create: () => document.createElement("div"), fill: (row, e) => (row.textContent = e.Text) },
    () => draws++,
  );
  const entries: LogEntry[] = [];
  const add = (n: number) => {
    for (let i = 0; i < n; i++) {
      const e: LogEntry = { Kind: "info", Text: text(entries.length), Time: "", cost: 1 };
      entries.push(e);
      rows.append(e);
    }
  };
  add(count);
  const drawnTexts = () => [...boxes.rows.children].map((r) => r.textContent);
  /** The row at the top of the view and how far into it the view begins, from the laid-out content. */
  const atTopOfView = () => {
    let y = parseFloat(boxes.topSpacer.style.height || "0");
    for (const row of boxes.rows.children) {
      const bottom = y + rowHeight(row as HTMLElement);
      if (bottom > top) return { text: row.textContent, offset: top - y };
      y = bottom;
    }
    return null;
  };
  /** Whether drawn rows cover the whole view. */
  const viewCovered = () => {
    const first = parseFloat(boxes.topSpacer.style.height || "0");
    const drawnPx = [...boxes.rows.children].reduce((sum, row) => sum + rowHeight(row as HTMLElement), 0);
    return first <= top && first + drawnPx >= top + kViewPx;
  };
  /** The user scrolls to `y`. */
  const scrollTo = (y: number) => (viewport.scrollTop = y);
  return { rows, boxes, view, entries, add, drawnTexts, atTopOfView, viewCovered, scrollTo, content, scrollTop: () => top, draws: () => draws };
}

describe("virtual rows", () => {
  describe("windowing", () => {
    it("draws only the rows within the overscan around the view, following the tail", () => {
      const { rows, drawnTexts, scrollTop, view } = setup(1000);
      rows.draw(rows.anchor());
      const drawn = drawnTexts();
      expect(drawn.at(-1)).toBe("line 999");
      // The view plus one overscan above, in measured rows (nothing is drawn below the tail).
      expect(drawn.length).toBeLessThanOrEqual(Math.ceil((kViewPx + kOverscanPx) / kRowPx) + 2);
      expect(drawn.length).toBeGreaterThanOrEqual(Math.ceil((kViewPx + kOverscanPx) / kRowPx) - 2);
      // Consecutive entries, ending at the tail, scrolled to the very end.
      expect(drawn).toEqual(drawn.map((_, i) => `line ${1000 - drawn.length + i}`));
      expect(scrollTop()).toBe(view.max);
      expect(rows.rowsInView().last).toBe(1000);
    });

    it("sizes the spacers from the estimate for rows never drawn and the measure for rows drawn", () => {
      const { rows, boxes, drawnTexts } = setup(500);
      rows.draw(rows.anchor());
      const firstDrawn = Number(drawnTexts()[0]!.split(" ")[1]);
      expect(parseFloat(boxes.topSpacer.style.height)).toBe(firstDrawn * kEstimatedRowPx);
      expect(parseFloat(boxes.bottomSpacer.style.height)).toBe(0);
    });

    it.each(["tall", "short"])("covers the view around an anchor when drawn rows measure %s", (kind) => {
      const t = setup(500, (i) => `${kind} ${i}`);
      t.rows.pause();
      t.rows.draw({ entry: t.entries[250]!, offset: 0 });
      expect(t.viewCovered()).toBe(true);
      expect(t.atTopOfView()).toEqual({ text: `${kind} 250`, offset: 0 });
    });

    it("draws nothing without rows or without a layout, and reports every draw", () => {
      const empty = setup(0);
      empty.rows.draw(empty.rows.anchor());
      expect(empty.drawnTexts()).toEqual([]);
      expect(empty.rows.rowsInView()).toEqual({ first: 0, last: 0 });

      const hidden = setup(50);
      hidden.view.laidOut = false;
      hidden.rows.draw(hidden.rows.anchor());
      expect(hidden.drawnTexts()).toEqual([]);
      expect(hidden.draws()).toBe(1);
    });
  });

  describe("paging: the reading position while rows come and go", () => {
    it("keeps the entry at the top of the view while entries are appended and leave the head", () => {
      // Past the compaction threshold, so that the list is also re-indexed.
      const { rows, entries, add, atTopOfView, scrollTo, drawnTexts } = setup(6000);
      rows.draw(rows.anchor());
      scrollTo(5500 * kEstimatedRowPx + 7);
      expect(rows.takeUserScroll()).toBe(true);
      expect(rows.following).toBe(false);
      rows.draw(rows.anchor());
      const reading = atTopOfView();
      expect(reading?.text).toMatch(/^line 5\d\d\d$/);
      expect(reading?.offset).toBeGreaterThan(0);

      const anchor = rows.anchor();
      add(500);
      for (const e of entries.slice(0, 5000)) delete e.cost; // left the line cache
      rows.dropGoneHead();
      rows.draw(anchor);
      expect(atTopOfView()).toEqual(reading);
      expect(rows.size).toBe(1500);
      expect(drawnTexts().at(-1)).not.toBe("line 6499");
    });

    it("goes to the top when the anchored entry has left the list", () => {
      const { rows, entries, scrollTo, drawnTexts, scrollTop } = setup(400);
      rows.draw(rows.anchor());
      scrollTo(10 * kEstimatedRowPx);
      rows.takeUserScroll();
      rows.draw(rows.anchor());
      const anchor = rows.anchor();
      for (const e of entries.slice(0, 100)) delete e.cost;
      rows.dropGoneHead();
      rows.draw(anchor);
      expect(scrollTop()).toBe(0);
      expect(drawnTexts()[0]).toBe("line 100");
    });

    it("follows again once the user scrolls to the end", () => {
      const { rows, scrollTo, view } = setup(400);
      rows.draw(rows.anchor());
      scrollTo(0);
      rows.takeUserScroll();
      expect(rows.following).toBe(false);
      rows.draw(rows.anchor());
      scrollTo(view.max);
      expect(rows.takeUserScroll()).toBe(true);
      expect(rows.following).toBe(true);
      // Its own scrolls are not the user's.
      rows.draw(rows.anchor());
      expect(rows.scrolledByUser()).toBe(false);
      expect(rows.takeUserScroll()).toBe(false);
    });

    it("freezes the tail on pause: later entries are counted but not drawn until it follows", () => {
      const { rows, add, drawnTexts } = setup(100);
      rows.draw(rows.anchor());
      rows.pause();
      add(50);
      rows.draw(rows.anchor());
      expect(drawnTexts().at(-1)).toBe("line 99");
      expect(rows.size).toBe(150);
      expect(rows.drawable).toBe(100);
      rows.follow();
      rows.draw(rows.anchor());
      expect(drawnTexts().at(-1)).toBe("line 149");
    });

    it("a pause on an empty list draws nothing that arrives until it follows", () => {
      const { rows, add, drawnTexts } = setup(0);
      rows.pause();
      add(10);
      rows.draw(rows.anchor());
      expect(drawnTexts()).toEqual([]);
      rows.unfreeze();
      rows.draw(rows.anchor());
      expect(drawnTexts()).toHaveLength(10);
    });
  });

  describe("rows and heights", () => {
    /** Draws the head (measuring its rows), then follows to the tail again. */
    const measureHeadThenTail = ({ rows, entries }: ReturnType<typeof setup>) => {
      rows.pause();
      rows.draw({ entry: entries[0]!, offset: 0 });
      rows.follow();
      rows.draw(rows.anchor());
    };
    /** The laid-out height of all rows when the rows at the tail are drawn and measured. */
    const tailMeasured = (t: ReturnType<typeof setup>) => {
      const drawn = t.boxes.rows.children.length;
      return (t.entries.length - drawn) * kEstimatedRowPx + drawn * kRowPx;
    };

    it("shows a changed text in its drawn row and estimates an undrawn row again", () => {
      const t = setup(500);
      measureHeadThenTail(t);
      const last = t.entries.at(-1)!;
      last.Text = "line 499 grown";
      t.rows.changed(last);
      expect(t.drawnTexts().at(-1)).toBe("line 499 grown");

      const before = t.content();
      expect(before).toBeGreaterThan(tailMeasured(t)); // the head's rows measured taller
      t.rows.changed(t.entries[0]!);
      t.rows.draw(t.rows.anchor());
      expect(t.content()).toBe(before - (kRowPx - kEstimatedRowPx));
    });

    it("re-lists on rebuild: old rows leave the DOM and unlisted entries are not anchors", () => {
      const { rows, entries, drawnTexts } = setup(200);
      rows.draw(rows.anchor());
      const anchor = rows.anchor();
      rows.rebuild(entries.filter((_, i) => i % 2 === 0));
      expect(drawnTexts()).toEqual([]);
      expect(rows.size).toBe(100);
      expect(entries[199]!.index).toBe(-1);
      rows.draw(anchor);
      expect(drawnTexts().at(-1)).toBe("line 198");
    });

    it("estimates every height again when the width changes, not when only the height does", () => {
      const t = setup(500);
      t.rows.resized();
      measureHeadThenTail(t);
      const measured = t.content();
      expect(measured).toBeGreaterThan(tailMeasured(t)); // the head's rows measured taller
      t.rows.resized(); // same size: nothing to do
      expect(t.content()).toBe(measured);
      t.view.width = 300;
      t.rows.resized();
      expect(t.content()).toBe(tailMeasured(t));
    });
  });
});
