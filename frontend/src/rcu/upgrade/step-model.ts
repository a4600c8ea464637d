// The upgrade view's record of one run and what the six stages show. The backend reports the
// run through "rcu-upgrade-step" (step, result, text, elapsed seconds), "rcu-upgrade-wait" and
// "rcu-upgrade-progress"; this module turns them into times, stage markers and the timing and
// phase lines. It never reads a clock: every change is given the time `now` in milliseconds.

import type { RCUUpgradeState } from "../../backend-api";
import { secondsText } from "../numbers";

export const kStageNames = ["启动升级", "文件传输", "校验并写入", "复位重启", "等待成功上报", "升级结果"] as const;
export const kPhaseNames = [
  "等待开始升级",
  "启动升级",
  "升级文件传输",
  "设备校验并写入",
  "设备复位、重启",
  "等待主机主动成功上报",
  "升级结果",
] as const;
export const kTimingInitial = "总耗时 — · 文件传输 — · 校验写入 — · 等待确认 —";

export type StageState = "done" | "active" | "warning" | "error" | "";

export interface StageView {
  state: StageState;
  /** "✓", "!", "×" or the stage's number. */
  marker: string;
  label: string;
  /** The stage the run stands at. */
  current: boolean;
}

export interface UpgradeRun {
  /** 0 before the first run, then 1–6. */
  step: number;
  /** The result of the last step event. */
  result: RCUUpgradeState;
  running: boolean;
  start: number | null;
  /** The run's length in ms once it has ended (from the backend's elapsed seconds). */
  elapsed: number;
  transferStart: number | null;
  transferEnd: number | null;
  checkStart: number | null;
  checkEnd: number | null;
  stageStart: number | null;
  waitStart: number | null;
  deadline: number | null;
  /** Whether the host acknowledged the reset notification; null until known. */
  resetConfirmed: boolean | null;
}

export function idleRun(): UpgradeRun {
  return {
    step: 0,
    result: "running",
    running: false,
    start: null,
    elapsed: 0,
    transferStart: null,
    transferEnd: null,
    checkStart: null,
    checkEnd: null,
    stageStart: null,
    waitStart: null,
    deadline: null,
    resetConfirmed: null,
  };
}

/** What a step event asks of the view beyond the run's own fields. */
export interface StepEffects {
  /** A new run began: the re-search button hides, the transfer bar goes to 0, the timer starts. */
  started: boolean;
  /** The run ended: the timer stops and the timing line is drawn once more. */
  ended: boolean;
}

/** Applies one "rcu-upgrade-step" event at time `now`. */
export function applyStep(run: UpgradeRun, step: number, result: RCUUpgradeState, elapsedSeconds: number, now: number): StepEffects {
  const started = step === 1 && result === "running";
  if (started) Object.assign(run, idleRun(), { running: true, start: now, stageStart: now });
  // A warning means the file is stored and only the restart is in doubt: the view shows the result.
  const shown = result === "warning" ? 6 : step;
  if (shown !== run.step) run.stageStart = now;
  run.step = shown;
  run.result = result;
  if (shown === 2 && run.transferStart === null) run.transferStart = now;
  if (shown >= 3 && run.transferStart !== null && run.transferEnd === null) run.transferEnd = now;
  if (shown === 3 && run.checkStart === null) run.checkStart = now;
  if (shown >= 4 && run.checkStart !== null && run.checkEnd === null) run.checkEnd = now;
  const ended = result !== "running";
  if (ended) {
    run.running = false;
    run.elapsed = elapsedSeconds * 1000;
  }
  return { started, ended };
}

/** The wait text of stage 5 for "rcu-upgrade-wait". */
export function waitText(confirmed: boolean): string {
  return confirmed ? "复位通知已应答，等待主机主动上报成功" : "复位通知应答未确认，等待主机主动上报成功";
}

/**
 * Applies "rcu-upgrade-wait" at `now`: the reset confirmation, the start and deadline of the
 * wait, then stage 5 running (as a step event would).
 */
export function applyWait(run: UpgradeRun, seconds: number, confirmed: boolean, now: number): StepEffects {
  run.resetConfirmed = confirmed;
  run.waitStart = now;
  run.deadline = now + seconds * 1000;
  const elapsed = run.start === null ? 0 : (now - run.start) / 1000;
  return applyStep(run, 5, "running", elapsed, now);
}

/** A completed transfer ("rcu-upgrade-progress" with done = total > 0) ends the transfer time. */
export function applyProgress(run: UpgradeRun, done: number, total: number, now: number): void {
  if (total > 0 && done === total && run.transferEnd === null) run.transferEnd = now;
}

/** The state, marker and label of stage `n` (1–6). */
export function stageView(run: UpgradeRun, n: number): StageView {
  const { step, result, running, resetConfirmed } = run;
  let state: StageState = "";
  if ((n === 5 && result === "warning") || (n === 4 && resetConfirmed === false && result !== "success")) state = "warning";
  else if (n < step) state = "done";
  else if (n === step) state = running || result === "running" ? "active" : result === "success" ? "done" : result;
  const marker = state === "done" ? "✓" : state === "warning" ? "!" : state === "error" ? "×" : String(n);
  return { state, marker, label: stageLabel(run, n), current: n === step };
}

function stageLabel(run: UpgradeRun, n: number): string {
  const { step, result, resetConfirmed } = run;
  if (n === 4 && resetConfirmed !== null) {
    if (result === "success") return "主机运行已确认";
    return resetConfirmed ? "复位通知已应答" : "复位通知应答未确认";
  }
  if (n === 5 && result === "warning") return "未收到成功上报";
  if (n < step) return "已完成";
  if (n > step) return "等待中";
  switch (result) {
    case "running":
      return "进行中";
    case "success":
      return "已完成";
    case "warning":
      return "运行状态待确认";
    default:
      return "未完成";
  }
}

/** The timing line at `now`; the initial text before the first run. */
export function timingLine(run: UpgradeRun, now: number): string {
  if (run.start === null) return kTimingInitial;
  const end = run.running ? now : run.start + run.elapsed;
  const total = run.running ? now - run.start : run.elapsed;
  const span = (from: number | null, to: number | null) => (from === null ? 0 : (to ?? now) - from);
  const wait = run.waitStart === null ? 0 : end - run.waitStart;
  let line =
    `总耗时 ${secondsText(total)} · 文件传输 ${secondsText(span(run.transferStart, run.transferEnd))}` +
    ` · 校验写入 ${secondsText(span(run.checkStart, run.checkEnd))} · 等待确认 ${secondsText(wait)}`;
  if (run.running && run.step === 5 && run.deadline !== null) {
    line += ` · 上报等待剩余 ${Math.max(0, Math.ceil((run.deadline - now) / 1000))} 秒`;
  }
  return line;
}

/** The phase line at `now`: the stage's name, and while running how long the stage has lasted. */
export function phaseLine(run: UpgradeRun, now: number): string {
  const name = kPhaseNames[run.step] ?? kPhaseNames[0];
  return run.running && run.stageStart !== null ? `${name} · 已等待 ${secondsText(now - run.stageStart)}` : name;
}
