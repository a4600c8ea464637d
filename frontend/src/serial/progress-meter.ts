// Transfer figures of an upgrade, per device and for the whole task: bytes written of the
// total, the rate, the time taken and the time left. The backend reports each device's upgrade
// as a percent on a fixed scale (handshake 0, parameters 10, erase 20, writing 20 → 90, verify
// 90, done 100); the bytes written follow from the percent and the image's size.
// Times are passed in (ms), so the arithmetic is testable without a clock.

/** Where writing the image starts and ends on the backend's percent scale. */
export const kWriteStartPercent = 20;
export const kWriteEndPercent = 90;

/** Bytes of a `size`-byte image written when the upgrade stands at `percent`. */
export function writtenBytes(percent: number, size: number): number {
  if (!(size > 0) || !(percent > kWriteStartPercent)) return 0;
  if (percent >= kWriteEndPercent) return size;
  return Math.round(((percent - kWriteStartPercent) / (kWriteEndPercent - kWriteStartPercent)) * size);
}

/** Bytes per second for `bytes` moved in `ms`; null while nothing can be said. */
export function bytesPerSecond(bytes: number, ms: number): number | null {
  if (!(bytes > 0) || !(ms > 0)) return null;
  return (bytes * 1000) / ms;
}

/** Milliseconds until `total` is reached from `done` at `rate` bytes/s; null without a rate. */
export function remainingMs(done: number, total: number, rate: number | null): number | null {
  if (rate === null || !(rate > 0)) return null;
  return Math.max(0, ((total - done) / rate) * 1000);
}

/** "512 B", "12.3 KiB", "1.20 MiB". */
export function formatBytes(n: number): string {
  if (n < 1024) return `${Math.round(n)} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / (1024 * 1024)).toFixed(2)} MiB`;
}

/** "0:05", "12:34", "1:02:03" (rounded up to whole seconds, so 0.2 s left reads 0:01). */
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

export interface MeterFigures {
  done: number;
  total: number;
  /** Bytes per second, or null before any byte was written. */
  rate: number | null;
  elapsedMs: number;
  remainingMs: number | null;
}

/** "1.2 KiB / 3.0 KiB · 2.3 KiB/s · 已用 0:12 · 剩余 0:05" (rate and remaining as "—" while unknown). */
export function meterText(f: MeterFigures): string {
  const rate = f.rate === null ? "—" : `${formatBytes(f.rate)}/s`;
  const left = f.remainingMs === null ? "—" : formatDuration(f.remainingMs);
  return `${formatBytes(f.done)} / ${formatBytes(f.total)} · ${rate} · 已用 ${formatDuration(f.elapsedMs)} · 剩余 ${left}`;
}

interface DeviceRun {
  startedAt: number;
  /** When writing began (the first report at or past the write start), or null. */
  writeFrom: number | null;
  done: number;
  /** The upgrade ended (done or failed): its figures stand still. */
  endedAt: number | null;
  failed: boolean;
}

/**
 * The figures of one upgrade task over `devices` devices of one `size`-byte image. Feed it the
 * "progress" reports; read the figures of a device or of the task at any time.
 */
export class ProgressMeter {
  private readonly runs = new Map<string, DeviceRun>();

  constructor(
    private readonly size: number,
    private readonly devices: number,
    private readonly startedAt: number,
  ) {}

  /** One progress report of device `key` at time `now`: percent 0 … 100, or negative for a failure. */
  report(key: string, percent: number, now: number): void {
    let run = this.runs.get(key);
    if (!run) this.runs.set(key, (run = { startedAt: now, writeFrom: null, done: 0, endedAt: null, failed: false }));
    if (run.endedAt !== null) return;
    if (percent < 0) {
      run.failed = true;
      run.endedAt = now;
      return;
    }
    if (run.writeFrom === null && percent >= kWriteStartPercent) run.writeFrom = now;
    run.done = Math.max(run.done, writtenBytes(percent, this.size));
    if (percent >= 100) run.endedAt = now;
  }

  /** The figures of device `key`, or null before its first report. */
  device(key: string, now: number): MeterFigures | null {
    const run = this.runs.get(key);
    if (!run) return null;
    const until = run.endedAt ?? now;
    const rate = run.writeFrom === null ? null : bytesPerSecond(run.done, until - run.writeFrom);
    return {
      done: run.done,
      total: this.size,
      rate,
      elapsedMs: until - run.startedAt,
      remainingMs: run.endedAt !== null ? 0 : remainingMs(run.done, this.size, rate),
    };
  }

  /**
   * The whole task: bytes of every device, the rate over the time spent writing so far, and
   * the time left for the bytes still to come (a failed device's unwritten bytes are no longer
   * to come).
   */
  task(now: number): MeterFigures {
    let done = 0;
    let writingMs = 0;
    let dropped = 0;
    for (const run of this.runs.values()) {
      done += run.done;
      if (run.writeFrom !== null) writingMs += (run.endedAt ?? now) - run.writeFrom;
      if (run.failed) dropped += this.size - run.done;
    }
    const total = this.size * this.devices;
    const rate = bytesPerSecond(done, writingMs);
    return { done, total, rate, elapsedMs: now - this.startedAt, remainingMs: remainingMs(done, total - dropped, rate) };
  }
}
