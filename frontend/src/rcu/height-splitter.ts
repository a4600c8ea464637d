// The splitter between the top row (network settings and hosts) and the function area: pointer
// drags, Arrow Up/Down, Home and a double click. On the controls tab it moves the tab's own
// height, elsewhere the saved one.

import { element } from "../dom";
import type { RcuState } from "./state";
import { appliedHeight, availableHeight, columnRows, kKeyStepPx, wantedHeight } from "./height";
import { kDefaultTopHeight } from "./state";

export interface HeightSplitterDeps {
  state: RcuState;
  /** The left column, whose rows the splitter sets. */
  column: HTMLElement;
  /** The wanted height changed by the user: save it. */
  changed(): void;
}

export interface HeightSplitter {
  element: HTMLElement;
  /** Applies the rows for the present state and size. */
  apply(): void;
}

export function buildHeightSplitter(deps: HeightSplitterDeps): HeightSplitter {
  const s = deps.state;
  const el = element("div", {
    id: "rcu-height-splitter",
    className: "rcu-height-splitter",
    title: "上下拖动调整高度；双击恢复默认高度",
    attrs: { role: "separator", tabindex: "0", "aria-orientation": "horizontal", "aria-label": "调整网络设置和主机列表高度" },
  });

  function available(): number {
    return availableHeight(deps.column.clientHeight, window.innerHeight);
  }

  function apply(): void {
    const a = available();
    const applied = appliedHeight(wantedHeight(s.topHeight, s.controlTopHeight, s.tab === "controls", a), a);
    deps.column.style.gridTemplateRows = columnRows(applied, s.hostsCollapsed);
    el.hidden = s.hostsCollapsed;
    el.setAttribute("aria-valuenow", String(applied));
  }

  function setWanted(px: number): void {
    if (s.tab === "controls") s.controlTopHeight = px;
    else s.topHeight = px;
    apply();
  }

  function current(): number {
    const a = available();
    return appliedHeight(wantedHeight(s.topHeight, s.controlTopHeight, s.tab === "controls", a), a);
  }

  let drag: { pointer: number; startY: number; startHeight: number } | null = null;
  el.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || s.hostsCollapsed) return;
    e.preventDefault();
    drag = { pointer: e.pointerId, startY: e.clientY, startHeight: current() };
    el.setPointerCapture?.(e.pointerId);
    el.classList.add("is-dragging");
  });
  el.addEventListener("pointermove", (e) => {
    if (drag && e.pointerId === drag.pointer) setWanted(drag.startHeight + e.clientY - drag.startY);
  });
  const end = (e: PointerEvent) => {
    if (!drag || e.pointerId !== drag.pointer) return;
    drag = null;
    el.classList.remove("is-dragging");
    deps.changed();
  };
  el.addEventListener("pointerup", end);
  el.addEventListener("pointercancel", end);
  el.addEventListener("keydown", (e) => {
    const next: Record<string, number> = { ArrowUp: current() - kKeyStepPx, ArrowDown: current() + kKeyStepPx, Home: kDefaultTopHeight };
    if (!(e.key in next)) return;
    e.preventDefault();
    setWanted(next[e.key]!);
    deps.changed();
  });
  el.addEventListener("dblclick", () => {
    setWanted(kDefaultTopHeight);
    deps.changed();
  });
  if (typeof ResizeObserver !== "undefined") new ResizeObserver(() => apply()).observe(deps.column);
  window.addEventListener("resize", () => apply());
  return { element: el, apply };
}
