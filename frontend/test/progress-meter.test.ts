import { describe, expect, it } from "vitest";
import {
  bytesPerSecond,
  formatBytes,
  formatDuration,
  meterText,
  ProgressMeter,
  remainingMs,
  writtenBytes,
} from "../src/serial/progress-meter";

describe("transfer arithmetic", () => {
  it.each([
    // percent, size, bytes written
    [0, 3000, 0],
    [10, 3000, 0],
    [20, 3000, 0], // erasing: nothing written yet
    [55, 3000, 1500], // half way through the write span 20 … 90
    [89, 7000, 6900],
    [90, 3000, 3000], // verifying: all written
    [100, 3000, 3000],
    [-1, 3000, 0],
    [55, 0, 0],
  ])("at %i%% of a %i-byte image %i bytes are written", (percent, size, bytes) => {
    expect(writtenBytes(percent, size)).toBe(bytes);
  });

  it.each([
    // bytes, ms, bytes/s
    [2048, 1000, 2048],
    [1500, 500, 3000],
    [0, 1000, null],
    [100, 0, null],
  ])("%i bytes in %i ms: %s bytes/s", (bytes, ms, rate) => {
    expect(bytesPerSecond(bytes, ms)).toBe(rate);
  });

  it.each([
    // done, total, rate, remaining ms
    [1000, 3000, 1000, 2000],
    [3000, 3000, 1000, 0],
    [3500, 3000, 1000, 0], // never negative
    [0, 3000, null, null],
  ])("%i of %i at %s bytes/s leaves %s ms", (done, total, rate, left) => {
    expect(remainingMs(done, total, rate)).toBe(left);
  });

  it.each([
    [512, "512 B"],
    [1536, "1.5 KiB"],
    [3 * 1024 * 1024, "3.00 MiB"],
  ])("formats %i bytes as %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [0, "0:00"],
    [200, "0:01"], // a fraction of a second left reads as one second
    [65_000, "1:05"],
    [3_723_000, "1:02:03"],
  ])("formats %i ms as %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it("writes one line with the unknown figures as dashes", () => {
    expect(meterText({ done: 0, total: 2048, rate: null, elapsedMs: 3000, remainingMs: null })).toBe(
      "0 B / 2.0 KiB · — · 已用 0:03 · 剩余 —",
    );
  });
});

describe("progress meter", () => {
  it("follows each device and the task; a failed device's rest is no longer to come", () => {
    // Two devices of a 7000-byte image, the task started at t = 0.
    const meter = new ProgressMeter(7000, 2, 0);
    meter.report("a", 0, 0); // handshake
    meter.report("a", 20, 1000); // writing starts
    meter.report("a", 55, 2000); // 3500 bytes in 1 s
    expect(meter.device("a", 2000)).toEqual({ done: 3500, total: 7000, rate: 3500, elapsedMs: 2000, remainingMs: 1000 });
    expect(meter.task(2000)).toEqual({ done: 3500, total: 14000, rate: 3500, elapsedMs: 2000, remainingMs: 3000 });

    meter.report("a", 100, 3000); // done: its figures stand still
    expect(meter.device("a", 9000)).toMatchObject({ done: 7000, elapsedMs: 3000, remainingMs: 0 });

    meter.report("b", 20, 3000);
    meter.report("b", 30, 4000); // 1000 bytes
    meter.report("b", -1, 4000); // failed
    const task = meter.task(5000);
    expect(task.done).toBe(8000);
    expect(task.remainingMs).toBe(0); // nothing more will be written
    expect(meter.device("c", 5000)).toBeNull();
  });
});
