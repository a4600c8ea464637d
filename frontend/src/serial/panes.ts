// The serial workspace shell: the dock of collapsed panes, the pane grid with its column
// layout, the splitter between the settings sidebar and the upgrade pane (pointer and keys),
// collapse and restore with their focus moves, the views of the title bar's menu, and the
// window sampler that lets a drag of the window's left edge widen the firmware column.

import type { Frame, View } from "../frame";
import type { SettingsStore } from "../settings";
import type { WindowOps } from "../window-ops";
import {
  columnLayout,
  edgeResizedUpgradeWidth,
  fittedWidths,
  kSplitterStepPx,
  kWorkspacePaddingPx,
  savedWidths,
  splitterWidths,
  type Panels,
  type WindowSample,
  type Widths,
} from "./layout";

export type PaneName = keyof Panels;

const kSampleMs = 150;
const kPaneNames: readonly PaneName[] = ["settings", "devices", "communication"];
const kPaneLabels: Record<PaneName, string> = { settings: "串口设置", devices: "固件升级", communication: "通信数据" };

export interface PaneElements {
  settings: HTMLElement;
  devices: HTMLElement;
  communication: HTMLElement;
}

export interface PanesDeps {
  frame: Frame;
  settings: SettingsStore;
  window: WindowOps;
  /** Whether the serial workspace is shown (the layout is skipped while it is hidden). */
  shown(): boolean;
}

export interface Panes {
  readonly panels: Readonly<Panels>;
  /** Applies the column layout now. */
  layout(): void;
}

/** Panels as saved, merged over the defaults (all shown). */
export function savedPanels(value: unknown): Panels {
  const panels: Panels = { settings: true, devices: true, communication: true };
  if (typeof value !== "object" || value === null) return panels;
  for (const name of kPaneNames) {
    const v = (value as Record<string, unknown>)[name];
    if (typeof v === "boolean") panels[name] = v;
  }
  return panels;
}

/** Builds the shell around the three panes into `region` and runs it. */
export function mountPanes(region: HTMLElement, panes: PaneElements, deps: PanesDeps): Panes {
  const shell = document.createElement("div");
  shell.className = "serial-shell";
  const dock = document.createElement("nav");
  dock.id = "panel-dock";
  dock.className = "panel-dock";
  dock.setAttribute("aria-label", "已收起的区域");
  const restoreButtons = {} as Record<PaneName, HTMLButtonElement>;
  for (const name of kPaneNames) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = "dock-button";
    b.dataset.restore = name;
    b.textContent = kPaneLabels[name];
    b.title = `展开${kPaneLabels[name]}`;
    restoreButtons[name] = b;
    dock.append(b);
  }
  const grid = document.createElement("div");
  grid.id = "workspace";
  grid.className = "serial-grid";
  const splitter = document.createElement("div");
  splitter.id = "settings-splitter";
  splitter.className = "splitter";
  splitter.tabIndex = 0;
  splitter.setAttribute("role", "separator");
  splitter.setAttribute("aria-orientation", "vertical");
  splitter.setAttribute("aria-label", "调整串口设置宽度");
  splitter.title = "拖动调整串口设置宽度；方向键微调";
  const note = document.createElement("div");
  note.className = "workspace-note";
  note.innerHTML = "<strong>工作区已收起</strong><span>点击左侧栏中的区域名称，恢复显示。</span>";
  panes.settings.id = "settings";
  panes.devices.id = "upgrade-pane";
  grid.append(panes.settings, splitter, panes.devices, panes.communication, note);
  shell.append(dock, grid);
  region.append(shell);

  const saved = deps.settings.loaded;
  const panels = savedPanels(saved.panels);
  const widths: Widths = savedWidths(saved.widths);
  deps.settings.contribute((doc) => {
    doc.panels = { ...panels };
    doc.widths = { ...widths };
  });

  const innerWidth = () => grid.clientWidth - kWorkspacePaddingPx;

  function layout(): void {
    if (!deps.shown()) return;
    for (const name of kPaneNames) {
      panes[name].hidden = !panels[name];
      restoreButtons[name].hidden = panels[name];
    }
    const shownCount = kPaneNames.filter((n) => panels[n]).length;
    dock.hidden = shownCount === 3;
    note.hidden = shownCount !== 0;
    const { columns, split } = columnLayout(innerWidth(), panels, widths);
    splitter.hidden = !split;
    grid.style.gridTemplateColumns = columns.join(" ");
    splitter.setAttribute("aria-valuenow", String(Math.round(widths.settings)));
  }

  function setPanels(next: Panels): void {
    Object.assign(panels, next);
    layout();
  }

  function collapse(name: PaneName): void {
    setPanels({ ...panels, [name]: false });
    deps.frame.markView("");
    deps.settings.request();
    restoreButtons[name].focus();
  }

  function restore(name: PaneName): void {
    setPanels({ ...panels, [name]: true });
    deps.frame.markView("");
    deps.settings.request();
    panes[name].scrollIntoView?.({ block: "nearest", inline: "nearest" });
    panes[name].querySelector<HTMLElement>(`[data-collapse='${name}']`)?.focus();
  }

  function applyView(view: View): void {
    if (view === "full") setPanels({ settings: true, devices: true, communication: true });
    else if (view === "communication") setPanels({ settings: true, devices: false, communication: true });
    else if (view === "upgrade") setPanels({ settings: false, devices: true, communication: false });
  }

  // Collapse buttons live in the panes; restore buttons in the dock. One listener each.
  grid.addEventListener("click", (e) => {
    const button = (e.target as Element).closest<HTMLElement>("[data-collapse]");
    if (button) collapse(button.dataset.collapse as PaneName);
  });
  dock.addEventListener("click", (e) => {
    const button = (e.target as Element).closest<HTMLElement>("[data-restore]");
    if (button) restore(button.dataset.restore as PaneName);
  });
  deps.frame.onViewChosen(applyView);

  // ---- splitter ----
  // A drag starts from the widths shown, which a small window may have narrowed.
  const shownWidths = (): Widths => fittedWidths(innerWidth(), panels, widths);
  function moveSplitter(start: Widths, dx: number): void {
    Object.assign(widths, splitterWidths(start, dx));
    layout();
  }
  splitter.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const start = shownWidths();
    splitter.setPointerCapture?.(e.pointerId);
    splitter.classList.add("is-dragging");
    const onMove = (m: PointerEvent) => moveSplitter(start, m.clientX - startX);
    const onEnd = () => {
      splitter.removeEventListener("pointermove", onMove);
      splitter.removeEventListener("pointerup", onEnd);
      splitter.removeEventListener("pointercancel", onEnd);
      splitter.classList.remove("is-dragging");
      deps.settings.request();
    };
    splitter.addEventListener("pointermove", onMove);
    splitter.addEventListener("pointerup", onEnd);
    splitter.addEventListener("pointercancel", onEnd);
  });
  splitter.addEventListener("keydown", (e) => {
    const step = e.key === "ArrowLeft" ? -kSplitterStepPx : e.key === "ArrowRight" ? kSplitterStepPx : 0;
    if (step === 0) return;
    e.preventDefault();
    moveSplitter(shownWidths(), step);
    deps.settings.request();
  });

  // ---- window sampling ----
  let last: WindowSample | null = null;
  let sampling = false;
  async function sample(): Promise<void> {
    if (sampling) return;
    sampling = true;
    try {
      const current = await deps.window.geometry();
      if (last && deps.shown()) {
        const next = edgeResizedUpgradeWidth(last, current, innerWidth(), panels, widths);
        if (next !== null) widths.devices = next;
      }
      last = current;
      layout();
    } catch {
      // a failed sample is skipped; the next one comes in 150 ms
    } finally {
      sampling = false;
    }
  }
  setInterval(() => void sample(), kSampleMs);
  window.addEventListener("resize", () => {
    void sample();
    deps.settings.request();
  });
  deps.frame.onWorkspaceShown("burning", layout);

  layout();

  return { panels, layout };
}
