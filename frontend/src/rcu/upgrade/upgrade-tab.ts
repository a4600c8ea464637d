// The upgrade tab ("主机升级"): choosing a host firmware or a configuration file, the
// confirmation, and the six stages of the upgrade as the backend reports them, with the timing
// line (redrawn every 250 ms while the run lasts), the phase line and the transfer's progress.

import type { RCUFirmware, RCUHost, RCUUpgradeState } from "../../backend-api";
import { element } from "../../dom";
import { errorText } from "../../errors";
import type { RcuPanel, RcuTabContext } from "../context";
import { applyProgress, applyStep, applyWait, idleRun, kStageNames, phaseLine, stageView, timingLine, waitText, type StepEffects } from "./step-model";
import {
  chosenStatus,
  fileDetails,
  fileSummary,
  kDetailsInitial,
  kSummaryInitial,
  percent,
  progressLine,
  startQuestion,
  targetLine,
} from "./upgrade-texts";

export const kUpgradeNote =
  "升级期间保持供电和网络连接。文件传输 100% 后仍需校验写入、复位和运行确认；收到主机主动成功上报后才确认完成。配置文件下发后也会重启主机。";
const kTickMs = 250;

function button(id: string, text: string, className = "button"): HTMLButtonElement {
  return element("button", { id, className, text, attrs: { type: "button" } });
}

export function mountUpgradeTab(el: HTMLElement, tab: RcuTabContext, now: () => number = () => Date.now()): RcuPanel {
  const { app } = tab.page;
  const state = tab.state;

  const target = element("p", { id: "rcu-upgrade-target", className: "upgrade-target" });
  const chooseFirmware = button("rcu-upgrade-choose", "选择主机 APP 固件");
  const chooseConfig = button("rcu-config-choose", "选择配置文件 DAT");
  const summary = element("span", { id: "rcu-upgrade-file-summary", className: "upgrade-summary", text: kSummaryInitial });
  const start = button("rcu-upgrade-start", "开始下发 / 升级", "button button--primary");
  const details = element("pre", { id: "rcu-upgrade-file", className: "upgrade-file", text: kDetailsInitial });
  const steps = element("ol", { id: "rcu-upgrade-steps", className: "upgrade-steps", attrs: { "aria-label": "升级步骤" } });
  const stepItems = kStageNames.map((name, i) => {
    const marker = element("span", { className: "step-marker", text: String(i + 1) });
    const label = element("span", { className: "step-label", text: "等待中" });
    const li = element("li", { className: "upgrade-step" }, marker, element("span", { className: "step-name", text: name }), label);
    steps.append(li);
    return { li, marker, label };
  });
  const phase = element("p", { id: "rcu-upgrade-phase", className: "upgrade-phase" });
  const bar = element("progress", { id: "rcu-upgrade-bar", className: "upgrade-bar", attrs: { max: "100", "aria-label": "传输进度" } });
  bar.value = 0;
  const status = element("p", { id: "rcu-upgrade-status", className: "upgrade-status", attrs: { role: "status" } });
  const timing = element("p", { id: "rcu-upgrade-timing", className: "upgrade-timing" });
  const research = button("rcu-upgrade-search", "重新搜索主机，核对 APP 版本");
  research.hidden = true;

  el.classList.add("readout", "readout--upgrade");
  el.replaceChildren(
    target,
    element("div", { className: "readout-toolbar" }, chooseFirmware, chooseConfig, summary, start),
    element("details", { className: "upgrade-details" }, element("summary", { text: "文件详情（路径、格式、MD5）" }), details),
    element(
      "div",
      { className: "upgrade-main" },
      steps,
      element("div", { className: "upgrade-run" }, phase, bar, status, timing, research),
    ),
    element("p", { className: "readout-note", text: kUpgradeNote }),
  );

  const run = idleRun();
  let file: RCUFirmware | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;

  /** Register tools ready: network open, an online host, no task, start or connect call. */
  function ready(): boolean {
    const host = tab.selectedHost();
    return state.opened && !!host?.Online && !state.busy && !state.preparing && !state.connecting;
  }

  function setStatus(text: string, result?: RCUUpgradeState | ""): void {
    status.textContent = text;
    if (result !== undefined) status.dataset.result = result;
  }

  function drawTimes(): void {
    const t = now();
    timing.textContent = timingLine(run, t);
    phase.textContent = phaseLine(run, t);
  }

  function drawSteps(): void {
    stepItems.forEach((item, i) => {
      const view = stageView(run, i + 1);
      item.marker.textContent = view.marker;
      item.label.textContent = view.label;
      item.li.dataset.state = view.state;
      if (view.current) item.li.setAttribute("aria-current", "step");
      else item.li.removeAttribute("aria-current");
    });
    drawTimes();
  }

  function follow(effects: StepEffects, result: RCUUpgradeState, text: string): void {
    if (effects.started) {
      research.hidden = true;
      bar.value = 0;
      if (timer === null) timer = setInterval(drawTimes, kTickMs);
    }
    if (effects.ended) {
      if (timer !== null) clearInterval(timer);
      timer = null;
      research.hidden = result !== "warning";
    }
    setStatus(text, result);
    drawSteps();
  }

  function render(): void {
    const host = tab.selectedHost();
    target.textContent = targetLine(host);
    const starting = state.busy || state.preparing;
    chooseFirmware.disabled = starting;
    chooseConfig.disabled = starting;
    start.disabled = !(ready() && file);
    research.disabled = !(state.opened && !state.busy && !state.preparing);
  }

  async function choose(config: boolean): Promise<void> {
    const chosen = await (config ? app.RCUChooseConfig() : app.RCUChooseFirmware());
    if (!chosen?.Path) return;
    file = { ...chosen, Config: config };
    summary.textContent = fileSummary(file);
    details.textContent = fileDetails(file);
    bar.value = 0;
    setStatus(chosenStatus(file), "");
    render();
  }
  chooseFirmware.addEventListener("click", () => void tab.run(() => choose(false)));
  chooseConfig.addEventListener("click", () => void tab.run(() => choose(true)));

  start.addEventListener("click", () => {
    const host = tab.selectedHost();
    const chosen = file;
    if (!host || !chosen || !ready()) return;
    void tab.run(async () => {
      const question = startQuestion(host, chosen);
      if (!(await tab.page.confirm.ask(question.title, question.text))) return;
      // The answer may come much later: start only what was confirmed.
      const still: RCUHost | undefined = tab.selectedHost();
      if (still?.ID !== host.ID || file !== chosen || !ready()) return;
      bar.value = 0;
      try {
        await tab.startTask(() =>
          chosen.Config ? app.RCUConfigDownload(host.ID, chosen.Path, chosen.MD5) : app.RCUUpgrade(host.ID, chosen.Path, chosen.MD5),
        );
      } catch (err) {
        follow(applyStep(run, 1, "error", 0, now()), "error", errorText(err));
        throw err;
      }
    });
  });

  research.addEventListener("click", () => {
    if (!state.opened || state.busy || state.preparing) return;
    void tab.run(() => app.RCUSearch());
  });

  tab.page.on("rcu-upgrade-step", (step, result, text, elapsed) => {
    follow(applyStep(run, step, result, elapsed, now()), result, text);
  });
  tab.page.on("rcu-upgrade-wait", (seconds, confirmed) => {
    follow(applyWait(run, seconds, confirmed, now()), "running", waitText(confirmed));
  });
  tab.page.on("rcu-upgrade-progress", (stage, done, total) => {
    const t = now();
    applyProgress(run, done, total, t);
    bar.value = percent(done, total);
    const transferring = run.step === 2 && run.transferStart !== null;
    setStatus(progressLine(stage, done, total, transferring ? (t - run.transferStart!) / 1000 : null));
    drawTimes();
  });
  tab.page.on("rcu-upgrade-status", (text) => setStatus(text));

  drawSteps();
  render();
  return { render };
}
