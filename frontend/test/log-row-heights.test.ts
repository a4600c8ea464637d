import { describe, expect, it } from "vitest";
import { LogRowHeights } from "../src/serial/log-row-heights";

/** The obvious model: an array of heights. */
class Naive {
  heights: number[] = [];
  top(n: number) {
    return this.heights.slice(0, n).reduce((a, b) => a + b, 0);
  }
  indexAt(offset: number) {
    let y = 0;
    for (let i = 0; i < this.heights.length; i++) {
      y += this.heights[i]!;
      if (y > offset) return i;
    }
    return Math.max(0, this.heights.length - 1);
  }
}

function rng(seed: number) {
  return () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
}

describe("LogRowHeights", () => {
  it("starts every row at 18 px", () => {
    const h = new LogRowHeights();
    for (let i = 0; i < 5; i++) h.push();
    expect([h.top(0), h.top(3), h.total, h.indexAt(0), h.indexAt(17), h.indexAt(18), h.indexAt(1e9)]).toEqual([
      0, 54, 90, 0, 0, 1, 4,
    ]);
  });

  it("agrees with a plain list of heights through appends, measurements, growth and resets", () => {
    const h = new LogRowHeights();
    const naive = new Naive();
    const random = rng(7);
    for (let step = 0; step < 6000; step++) {
      const r = random();
      if (r < 0.55) {
        h.push();
        naive.heights.push(18);
      } else if (r < 0.98 && naive.heights.length > 0) {
        const n = Math.floor(random() * naive.heights.length);
        const px = 1 + Math.floor(random() * 80);
        h.set(n, px);
        naive.heights[n] = px;
      } else {
        h.reset();
        naive.heights = naive.heights.map(() => 18);
      }
      if (step % 97 === 0 && naive.heights.length > 0) {
        const n = Math.floor(random() * (naive.heights.length + 1));
        expect(h.top(n)).toBe(naive.top(n));
        const offset = Math.floor(random() * (naive.top(naive.heights.length) + 40));
        expect(h.indexAt(offset)).toBe(naive.indexAt(offset));
        const i = Math.min(n, naive.heights.length - 1);
        expect(h.height(i)).toBe(naive.heights[i]);
      }
    }
    expect(h.count).toBe(naive.heights.length);
    expect(h.total).toBe(naive.top(naive.heights.length));
  });

  it("reset to a count starts over at the estimate", () => {
    const h = new LogRowHeights();
    for (let i = 0; i < 3000; i++) h.push();
    h.set(10, 40);
    h.reset(5000);
    expect([h.count, h.total, h.height(10)]).toEqual([5000, 90000, 18]);
    h.push();
    expect(h.top(5001)).toBe(5001 * 18);
  });
});
