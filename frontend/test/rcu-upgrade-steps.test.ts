import { describe, expect, it } from "vitest";
import type { RCUUpgradeState } from "../src/backend-api";
import {
  applyProgress,
  applyStep,
  applyWait,
  idleRun,
  kTimingInitial,
  phaseLine,
  stageView,
  timingLine,
  type UpgradeRun,
} from "../src/rcu/upgrade/step-model";
import { progressLine } from "../src/rcu/upgrade/upgrade-texts";

type Ev = ["step", number, RCUUpgradeState] | ["wait", boolean];

function play(events: Ev[]): UpgradeRun {
  const run = idleRun();
  let now = 1000;
  for (const ev of events) {
    now += 500;
    if (ev[0] === "step") applyStep(run, ev[1], ev[2], 9.5, now);
    else applyWait(run, 90, ev[1], now);
  }
  return run;
}

const stages = (run: UpgradeRun) => [1, 2, 3, 4, 5, 6].map((n) => stageView(run, n));
const markers = (run: UpgradeRun) => stages(run).map((v) => v.marker).join("");
const labels = (run: UpgradeRun) => stages(run).map((v) => v.label);
const current = (run: UpgradeRun) => stages(run).findIndex((v) => v.current) + 1;

const toStep4: Ev[] = [
  ["step", 1, "running"],
  ["step", 2, "running"],
  ["step", 3, "running"],
  ["step", 4, "running"],
];
const W = "等待中";
const D = "已完成";

describe("upgrade step view", () => {
  it.each<[string, Ev[], string, string[], number]>([
    ["idle before any run", [], "123456", [W, W, W, W, W, W], 0],
    ["a run starts", [["step", 1, "running"]], "123456", ["进行中", W, W, W, W, W], 1],
    ["the transfer runs", [["step", 1, "running"], ["step", 2, "running"]], "✓23456", [D, "进行中", W, W, W, W], 2],
    ["the host refuses at once", [["step", 1, "running"], ["step", 1, "error"]], "×23456", ["未完成", W, W, W, W, W], 1],
    ["the start call fails (no run)", [["step", 1, "error"]], "×23456", ["未完成", W, W, W, W, W], 1],
    ["the transfer fails", [["step", 1, "running"], ["step", 2, "running"], ["step", 2, "error"]], "✓×3456", [D, "未完成", W, W, W, W], 2],
    ["waiting after an acknowledged reset", [...toStep4, ["wait", true]], "✓✓✓✓56", [D, D, D, "复位通知已应答", "进行中", W], 5],
    ["waiting after an unacknowledged reset", [...toStep4, ["wait", false]], "✓✓✓!56", [D, D, D, "复位通知应答未确认", "进行中", W], 5],
    [
      "success after an acknowledged reset",
      [...toStep4, ["wait", true], ["step", 6, "success"]],
      "✓✓✓✓✓✓",
      [D, D, D, "主机运行已确认", D, D],
      6,
    ],
    [
      "success after an unacknowledged reset clears its warning",
      [...toStep4, ["wait", false], ["step", 6, "success"]],
      "✓✓✓✓✓✓",
      [D, D, D, "主机运行已确认", D, D],
      6,
    ],
    [
      "no success report: a warning at step 5 shows as the result",
      [...toStep4, ["wait", true], ["step", 5, "warning"]],
      "✓✓✓✓!!",
      [D, D, D, "复位通知已应答", "未收到成功上报", "运行状态待确认"],
      6,
    ],
    [
      "no report and no acknowledgement",
      [...toStep4, ["wait", false], ["step", 5, "warning"]],
      "✓✓✓!!!",
      [D, D, D, "复位通知应答未确认", "未收到成功上报", "运行状态待确认"],
      6,
    ],
    [
      "a warning before the wait (MAC unusable) also moves to the result",
      [...toStep4, ["step", 4, "warning"]],
      "✓✓✓✓!!",
      [D, D, D, D, "未收到成功上报", "运行状态待确认"],
      6,
    ],
    [
      "a new run starts over",
      [...toStep4, ["wait", false], ["step", 5, "warning"], ["step", 1, "running"]],
      "123456",
      ["进行中", W, W, W, W, W],
      1,
    ],
  ])("%s", (_name, events, wantMarkers, wantLabels, wantCurrent) => {
    const run = play(events);
    expect(markers(run)).toBe(wantMarkers);
    expect(labels(run)).toEqual(wantLabels);
    expect(current(run)).toBe(wantCurrent);
  });

  it("marks only the running stage active and ends the run on any other result", () => {
    const run = play([...toStep4, ["wait", true]]);
    expect(stages(run).map((v) => v.state)).toEqual(["done", "done", "done", "done", "active", ""]);
    expect(run.running).toBe(true);
    const effects = applyStep(run, 6, "success", 41.25, 50_000);
    expect(effects).toEqual({ started: false, ended: true });
    expect(run.running).toBe(false);
    expect(run.elapsed).toBe(41_250);
  });

  it("times the stages from the events and freezes them at the end", () => {
    const run = idleRun();
    expect(timingLine(run, 0)).toBe(kTimingInitial);
    expect(phaseLine(run, 0)).toBe("等待开始升级");
    expect(applyStep(run, 1, "running", 0, 1_000).started).toBe(true);
    applyStep(run, 2, "running", 2, 3_000);
    applyProgress(run, 50, 100, 8_000);
    applyProgress(run, 100, 100, 13_000);
    applyStep(run, 3, "running", 12.5, 13_500);
    applyStep(run, 4, "running", 19, 20_000);
    applyWait(run, 90, true, 21_000);
    expect(timingLine(run, 31_000)).toBe(
      "总耗时 30.0 秒 · 文件传输 10.0 秒 · 校验写入 6.5 秒 · 等待确认 10.0 秒 · 上报等待剩余 80 秒",
    );
    expect(phaseLine(run, 31_000)).toBe("等待主机主动成功上报 · 已等待 10.0 秒");
    // Past the deadline the count stays at 0.
    expect(timingLine(run, 200_000)).toMatch(/上报等待剩余 0 秒$/);
    applyStep(run, 6, "success", 40.2, 41_000);
    // After the end the total and the wait come from the backend's elapsed time, not the clock.
    const done = "总耗时 40.2 秒 · 文件传输 10.0 秒 · 校验写入 6.5 秒 · 等待确认 20.2 秒";
    expect(timingLine(run, 41_000)).toBe(done);
    expect(timingLine(run, 99_000)).toBe(done);
    expect(phaseLine(run, 99_000)).toBe("升级结果");
  });

  it("counts a transfer without a completed progress event up to the check", () => {
    const run = idleRun();
    applyStep(run, 1, "running", 0, 0);
    applyStep(run, 2, "running", 1, 1_000);
    applyStep(run, 3, "running", 5, 5_000);
    expect(timingLine(run, 6_000)).toMatch(/^总耗时 6.0 秒 · 文件传输 4.0 秒 · 校验写入 1.0 秒 · 等待确认 0.0 秒$/);
  });
});

describe("upgrade progress line", () => {
  it.each<[string, number, number, number | null, string]>([
    ["mid-transfer with rate and time left", 51_200, 102_400, 2, "传输固件 · 50.0% · 51,200 / 102,400 字节 · 25.0 KB/s · 剩余约 2 秒"],
    ["transfer just begun", 0, 4_096, 0, "传输固件 · 0.0% · 0 / 4,096 字节 · 0.0 KB/s"],
    ["complete: no rate", 102_400, 102_400, 3, "传输固件 · 100.0% · 102,400 / 102,400 字节"],
    ["outside the transfer", 10, 100, null, "传输固件 · 10.0% · 10 / 100 字节"],
    ["nothing to send", 0, 0, null, "传输固件 · 0% · 0 / 0 字节"],
  ])("%s", (_name, done, total, seconds, want) => {
    expect(progressLine("传输固件", done, total, seconds)).toBe(want);
  });
});
