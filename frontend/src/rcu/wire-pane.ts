// Pane "03" "通信数据": the RCU workspace's communication log. Entries live in a 20 MiB
// CommunicationCache; the pane draws a window of at most 500 of the visible ones, ending
// `wireOffset` entries before the newest, and pages through older ones with the wheel at the
// edges. While paused, new entries push the offset so that the view stays where it is.

import type { AppApi } from "../backend-api";
import { element } from "../dom";
import type { ActionRunner } from "../errors";
import { button } from "../serial/card";
import { CommunicationCache } from "../serial/communication-cache";
import type { LogEntry } from "../serial/log-entry";
import type { RcuState } from "./state";
import { kEdgePx, pageBack, pageForward, retentionLine, wireLine, wireWindow } from "./wire-window";

/** Delay from the first entry of a burst to its render, ms. */
export const kRenderDelayMs = 100;
const kBottomSlackPx = 2;

export interface WireOptions {
  showFlow: boolean;
  showTX: boolean;
  showRX: boolean;
}

export interface WirePaneDeps {
  app: Pick<AppApi, "RCUExportCommunication">;
  run: ActionRunner;
  state: RcuState;
  /** The workspace is shown: renders that are not forced wait until it is. */
  shown(): boolean;
  /** An option changed: the settings are saved. */
  optionsChanged(): void;
  toggle(): void;
}

export interface WirePane {
  element: HTMLElement;
  toggleButton: HTMLButtonElement;
  options: WireOptions;
  add(kind: string, text: string, time: string): void;
  render(force?: boolean): void;
  /** The workspace was shown again: the hidden pane's scroll position is no user scroll. */
  shown(): void;
  setCollapsed(collapsed: boolean): void;
}

export function buildWirePane(deps: WirePaneDeps): WirePane {
  const s = deps.state;
  const cache = new CommunicationCache();
  const options: WireOptions = { showFlow: true, showTX: false, showRX: false };
  const box = (id: string, label: string) => {
    const input = element("input", { id, attrs: { type: "checkbox" } });
    return { input, label: element("label", {}, input, label) };
  };
  const flow = box("rcu-show-flow", "流程");
  const tx = box("rcu-show-tx", "发送 HEX");
  const rx = box("rcu-show-rx", "接收 HEX");
  const filter = element("input", {
    id: "rcu-wire-filter",
    className: "log-filter",
    attrs: { type: "search", placeholder: "筛选通信数据…", autocomplete: "off", spellcheck: "false" },
  });
  const pauseButton = button("暂停滚动", { id: "rcu-pause", "aria-pressed": "false" }, "button button--small");
  const exportButton = button("导出", { id: "rcu-wire-export" }, "button button--small");
  const clearButton = button("清空", { id: "rcu-wire-clear" }, "button button--small button--quiet");
  const toggleButton = button("收起", { id: "rcu-toggle-communication", "aria-expanded": "true" }, "collapse-button");
  const wire = element("div", { id: "rcu-wire", className: "log-area rcu-wire", attrs: { tabindex: "0", role: "log" } });
  const retention = element("div", { id: "rcu-wire-retention", className: "pane-note rcu-wire-retention" });
  const root = element(
    "aside",
    { id: "rcu-communication", className: "card pane--communication rcu-communication", attrs: { "aria-label": "通信数据" } },
    element(
      "header",
      { className: "pane-head" },
      element("div", { className: "card-heading" }, element("span", { className: "card-badge", text: "03" }), element("h3", { text: "通信数据" })),
      toggleButton,
    ),
    element(
      "div",
      { className: "log-toolbar rcu-wire-toolbar" },
      element("fieldset", { className: "log-options" }, flow.label, tx.label, rx.label),
      filter,
      pauseButton,
      exportButton,
      clearButton,
    ),
    wire,
    element("footer", { className: "log-footer" }, retention),
  );

  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastSetScroll = 0;

  function visible(e: LogEntry, needle: string): boolean {
    const kindShown =
      e.Kind === "error" || (e.Kind === "tx" ? options.showTX : e.Kind === "rx" ? options.showRX : options.showFlow);
    return kindShown && (needle === "" || e.Text.toLowerCase().includes(needle));
  }

  function visibleEntries(): LogEntry[] {
    const needle = filter.value.toLowerCase();
    const out: LogEntry[] = [];
    for (const e of cache) if (visible(e, needle)) out.push(e);
    return out;
  }

  function setPaused(paused: boolean): void {
    s.paused = paused;
    pauseButton.textContent = paused ? "回到最新" : "暂停滚动";
    pauseButton.setAttribute("aria-pressed", String(paused));
    if (!paused) s.wireOffset = 0;
  }

  function distanceToEnd(): number {
    return wire.scrollHeight - wire.scrollTop - wire.clientHeight;
  }

  function draw(): void {
    const entries = visibleEntries();
    const w = wireWindow(entries.length, s.wireOffset);
    s.wireOffset = w.offset;
    const rows: HTMLElement[] = [];
    for (let i = w.start; i < w.end; i++) {
      const e = entries[i]!;
      rows.push(element("div", { className: "rcu-wire-row", text: wireLine(e), attrs: { "data-kind": e.Kind } }));
    }
    const keep = wire.scrollTop;
    wire.replaceChildren(...rows);
    if (s.paused) wire.scrollTop = keep;
    else wire.scrollTop = wire.scrollHeight;
    lastSetScroll = wire.scrollTop;
  }

  function render(force = false): void {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    retention.textContent = retentionLine(cache.total, cache.size, cache.retired);
    if (!deps.shown() && !force) return;
    // A scroll position other than the one last set is the user's: it decides the pause.
    if (wire.scrollTop !== lastSetScroll) setPaused(distanceToEnd() > kBottomSlackPx);
    if (!s.paused || force) draw();
  }

  function scheduleRender(): void {
    if (timer === null) timer = setTimeout(() => render(), kRenderDelayMs);
  }

  function moveWindow(offset: number | null): void {
    if (offset === null) return;
    s.wireOffset = offset;
    render(true);
    wire.scrollTop = (wire.scrollHeight - wire.clientHeight) / 2;
    lastSetScroll = wire.scrollTop;
  }

  wire.addEventListener(
    "wheel",
    (e) => {
      if (e.deltaY < 0) {
        if (!s.paused) setPaused(true);
        if (wire.scrollTop <= kEdgePx) moveWindow(pageBack(visibleEntries().length, s.wireOffset));
      } else if (e.deltaY > 0 && distanceToEnd() <= kEdgePx && s.wireOffset > 0) {
        moveWindow(pageForward(s.wireOffset));
      }
    },
    { passive: true },
  );
  for (const [b, key] of [
    [flow, "showFlow"],
    [tx, "showTX"],
    [rx, "showRX"],
  ] as const) {
    b.input.addEventListener("change", () => {
      options[key] = b.input.checked;
      render(true);
      deps.optionsChanged();
    });
  }
  // A new filter text is a new view: drawn at once, also while paused.
  filter.addEventListener("input", () => {
    s.wireOffset = 0;
    render(true);
  });
  pauseButton.addEventListener("click", () => {
    setPaused(!s.paused);
    render(true);
  });
  clearButton.addEventListener("click", () => {
    cache.clear();
    s.wireOffset = 0;
    render(true);
  });
  exportButton.addEventListener("click", () => {
    void deps.run(() => deps.app.RCUExportCommunication(visibleEntries().map(wireLine).join("\r\n")));
  });
  toggleButton.addEventListener("click", () => deps.toggle());

  function syncBoxes(): void {
    flow.input.checked = options.showFlow;
    tx.input.checked = options.showTX;
    rx.input.checked = options.showRX;
  }
  syncBoxes();

  return {
    element: root,
    toggleButton,
    options,
    add(kind, text, time) {
      const entry: LogEntry = { Kind: kind, Text: text, Time: time };
      cache.add(entry);
      cache.trim();
      if (s.paused && visible(entry, filter.value.toLowerCase())) s.wireOffset++;
      scheduleRender();
    },
    render(force) {
      syncBoxes();
      render(force);
    },
    shown() {
      lastSetScroll = wire.scrollTop;
      render(true);
    },
    setCollapsed(collapsed) {
      root.classList.toggle("is-collapsed", collapsed);
      toggleButton.textContent = collapsed ? "展开" : "收起";
      toggleButton.setAttribute("aria-expanded", String(!collapsed));
    },
  };
}
