// LogRowHeights: the row geometry of the virtualised log. Every row is assumed 18 px high until
// it is measured; a Fenwick tree over the differences between measured and estimated heights
// gives the top of row n, appends, height changes and the row at a scroll offset in O(log n).

export const kEstimatedRowPx = 18;

export class LogRowHeights {
  private tree = new Float64Array(1024); // 1-based Fenwick tree of height differences
  private diffs = new Float64Array(1024); // 0-based difference of each row
  private rows = 0;

  constructor(readonly estimate = kEstimatedRowPx) {}

  get count(): number {
    return this.rows;
  }

  /** Height of all rows together. */
  get total(): number {
    return this.top(this.rows);
  }

  /** Appends one row at the estimated height. */
  push(): void {
    if (this.rows + 1 >= this.tree.length) this.grow();
    const i = ++this.rows;
    // The new node covers (i - lowbit(i), i]; its own difference is 0.
    this.tree[i] = this.diffSum(i - 1) - this.diffSum(i - (i & -i));
  }

  /** Top of row `n` (0-based); `top(count)` is the total height. */
  top(n: number): number {
    const rows = Math.max(0, Math.min(n, this.rows));
    return rows * this.estimate + this.diffSum(rows);
  }

  height(n: number): number {
    return this.estimate + this.diffs[n]!;
  }

  /** Records the measured height of row `n`. */
  set(n: number, height: number): void {
    if (n < 0 || n >= this.rows) return;
    const delta = height - this.estimate - this.diffs[n]!;
    if (delta === 0) return;
    this.diffs[n] = height - this.estimate;
    for (let i = n + 1; i <= this.rows; i += i & -i) this.tree[i]! += delta;
  }

  /** Index of the row that holds `offset` px (clamped to the rows there are; 0 when none). */
  indexAt(offset: number): number {
    if (this.rows === 0) return 0;
    let pos = 0;
    let sum = 0;
    let step = 1;
    while (step * 2 <= this.rows) step *= 2;
    for (; step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= this.rows && sum + this.tree[next]! + next * this.estimate <= offset) {
        pos = next;
        sum += this.tree[next]!;
      }
    }
    return Math.min(pos, this.rows - 1);
  }

  /** Sets every row back to the estimate, keeping the count. */
  reset(count = this.rows): void {
    if (count + 1 > this.tree.length) {
      const size = Math.max(1024, 2 ** Math.ceil(Math.log2(count + 2)));
      this.tree = new Float64Array(size);
      this.diffs = new Float64Array(size);
    } else {
      this.tree.fill(0);
      this.diffs.fill(0);
    }
    this.rows = count;
  }

  private diffSum(rows: number): number {
    let sum = 0;
    for (let i = rows; i > 0; i -= i & -i) sum += this.tree[i]!;
    return sum;
  }

  private grow(): void {
    const tree = new Float64Array(this.tree.length * 2);
    tree.set(this.tree);
    this.tree = tree;
    const diffs = new Float64Array(this.diffs.length * 2);
    diffs.set(this.diffs);
    this.diffs = diffs;
  }
}
