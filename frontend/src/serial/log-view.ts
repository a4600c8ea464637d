// The serial communication pane ("通信数据"): everything that passes on the link and every step
// of the running task, live. Lines arrive through LogIntake; each flush moves them into the
// bounded line cache (CommunicationCache), lists those the display options and the filter show
// (LogFilter) and draws the rows near the view (VirtualRows). The toolbar pauses and follows,
// exports and clears; the raw sender and the receive-to-file switch sit below the list.

import type { AppApi, Subscribe } from "../backend-api";
import type { Banner } from "../banner";
import type { ActionRunner } from "../errors";
import type { SettingsStore } from "../settings";
import { pane } from "./card";
import { CommunicationCache, kCacheLimitBytes } from "./communication-cache";
import { exportText } from "./log-export";
import { LogFilter, savedSelection, type LogSelection } from "./log-filter";
import { LogIntake } from "./log-intake";
import type { LogEntry } from "./log-entry";
import { mountRawSend } from "./raw-send";
import { mountReceiveFile } from "./receive-file";
import { LogRowRenderer } from "./log-row";
import { elementViewport, kNoAnchor, VirtualRows } from "./virtual-rows";

const kMiB = 1024 * 1024;
const kCacheLimitText = `${kCacheLimitBytes / kMiB} MB`;

export interface LogViewDeps {
  app: Pick<AppApi, "ExportLog" | "Raw" | "SetReceiveFile" | "SessionLogInfo">;
  on: Subscribe;
  banner: Banner;
  settings: SettingsStore;
  run: ActionRunner;
  /** "serial" or "udp": only a serial link's received bytes carry device text. */
  mode(): string;
  /** A burning task runs: bootloader frames are recognised in the received bytes. */
  taskRunning(): boolean;
  /** A task or a serial host operation runs: the text tail is released sooner. */
  activityRunning(): boolean;
  /** Whether a raw send may start now (mode, link and activity rules of the workspace). */
  canSend(): boolean;
  /** Told when the send state changed, so the workspace re-applies its enabling rules. */
  changed(): void;
}

export interface LogView {
  readonly element: HTMLElement;
  /** Adds a line made by the page (time without milliseconds). */
  addLine(kind: "info" | "error", text: string): void;
  /** Flushes what is pending, stops pausing and draws at the bottom. */
  follow(): void;
  /** Releases the held-back serial text (forced: whatever it is). */
  flushSerialText(forced: boolean): void;
  /** (Re)starts the text tail timer. */
  queueTail(): void;
  /** Cancels the tail timer, empties the extractor, starts a new decoder, closes the open text row. */
  resetSerialText(): void;
  /** Adds the session journal line (end of start-up). */
  addSessionLine(): Promise<void>;
  /** Re-applies the enabling rules of the pane's own controls. */
  render(): void;
  /** A raw send is in flight. */
  rawSending(): boolean;
  /** "串口文本" is ticked in the display options. */
  serialTextShown(): boolean;
  /** Draws again (the pane was shown). */
  redraw(): void;
}

const kTemplate = `
  <header class="pane-head">
    <div class="pane-title">
      <h2>通信数据</h2>
      <span id="log-retention" class="pane-note"></span>
    </div>
    <button type="button" class="collapse-button" data-collapse="communication" title="收起通信数据">收起 ›</button>
  </header>
  <div class="log-toolbar">
    <fieldset class="log-options">
      <legend>显示</legend>
      <label><input type="checkbox" id="log-flow">流程日志</label>
      <label><input type="checkbox" id="log-text">串口文本</label>
      <label><input type="checkbox" id="log-tx">发送 HEX</label>
      <label><input type="checkbox" id="log-rx">接收 HEX</label>
    </fieldset>
    <input id="filter" type="search" class="log-filter" placeholder="筛选通信数据…" autocomplete="off" spellcheck="false">
    <button type="button" id="pause-log" class="button button--small" aria-pressed="false"></button>
    <button type="button" id="export" class="button button--small">导出日志</button>
    <button type="button" id="clear" class="button button--small" title="清空窗口中的日志">清空</button>
  </div>
  <div id="logs" class="log-area" tabindex="0" aria-label="通信数据" role="log">
    <div class="log-spacer" data-spacer="top"></div>
    <div class="log-rows"></div>
    <div class="log-spacer" data-spacer="bottom"></div>
    <div class="log-empty">等待通信数据…</div>
  </div>`;

export function mountLogView(deps: LogViewDeps): LogView {
  const root = pane("section", "communication", "通信数据", "card");
  root.id = "communication";
  root.innerHTML = kTemplate;
  const q = <T extends HTMLElement>(sel: string) => root.querySelector<T>(sel)!;
  const el = {
    retention: q("#log-retention"),
    options: {
      flow: q<HTMLInputElement>("#log-flow"),
      text: q<HTMLInputElement>("#log-text"),
      tx: q<HTMLInputElement>("#log-tx"),
      rx: q<HTMLInputElement>("#log-rx"),
    } satisfies Record<keyof LogSelection, HTMLInputElement>,
    filter: q<HTMLInputElement>("#filter"),
    pause: q<HTMLButtonElement>("#pause-log"),
    exportButton: q<HTMLButtonElement>("#export"),
    clear: q<HTMLButtonElement>("#clear"),
    logs: q("#logs"),
    empty: q(".log-empty"),
  };

  const filter = new LogFilter(savedSelection(deps.settings.loaded.logSelection));
  for (const key of Object.keys(filter.selection) as (keyof LogSelection)[]) el.options[key].checked = filter.selection[key];
  deps.settings.contribute((doc) => {
    doc.logSelection = { ...filter.selection };
  });

  const cache = new CommunicationCache(kCacheLimitBytes);
  const rowRenderer = new LogRowRenderer();
  const rows = new VirtualRows(
    { topSpacer: q("[data-spacer='top']"), rows: q(".log-rows"), bottomSpacer: q("[data-spacer='bottom']") },
    elementViewport(el.logs),
    rowRenderer,
    () => {
      el.empty.hidden = rows.drawable > 0;
      updateRetention();
    },
  );
  const intake = new LogIntake({
    mode: deps.mode,
    taskRunning: deps.taskRunning,
    activityRunning: deps.activityRunning,
    flush,
  });
  const addLine = (kind: "info" | "error", text: string) => intake.add(kind, text);
  const rawSend = mountRawSend({ app: deps.app, banner: deps.banner, addLine, canSend: deps.canSend, changed: deps.changed });
  root.append(mountReceiveFile({ app: deps.app, on: deps.on, banner: deps.banner, addLine }), rawSend.element);

  const shownInCache = function* (): Generator<LogEntry> {
    for (const e of cache) if (filter.shows(e)) yield e;
  };

  function updateRetention(): void {
    const { first, last } = rows.rowsInView();
    let text = `${(cache.total / kMiB).toFixed(1)}/${kCacheLimitText} · ${first}–${last} / ${rows.size}`;
    if (cache.retired > 0) text += ` · 已移除 ${cache.retired} 条（完整会话文件保留）`;
    el.retention.textContent = text;
  }

  function renderPause(): void {
    const following = rows.following;
    el.pause.textContent = following ? "暂停滚动" : "回到最新";
    el.pause.title = following ? "暂停自动跟随，保留当前阅读位置" : "跳到最新数据并恢复自动跟随";
    el.pause.setAttribute("aria-pressed", String(!following));
  }

  function flush(): void {
    if (rows.takeUserScroll()) renderPause();
    const anchor = rows.anchor();
    const { added, changed } = intake.take();
    for (const e of added) cache.add(e);
    for (const e of changed) {
      cache.update(e);
      rows.changed(e);
    }
    cache.trim();
    intake.closeGoneText();
    // A grown text row may now match the filter (or no longer): list the cache anew.
    if (filter.filtering && changed.size > 0) {
      rows.rebuild(shownInCache());
    } else {
      for (const e of added) if (e.cost !== undefined && filter.shows(e)) rows.append(e);
      rows.dropGoneHead();
    }
    rows.draw(anchor);
  }

  /** Lists the cache anew and draws around the anchor, unfreezing the tail. */
  function redrawAll(): void {
    const anchor = rows.anchor();
    rows.unfreeze();
    rows.rebuild(shownInCache());
    rows.draw(anchor);
  }

  function follow(): void {
    rows.follow();
    renderPause();
    flush();
  }

  function pauseOrFollow(): void {
    if (!rows.following || !rows.atEnd()) return follow();
    rows.pause();
    renderPause();
    rows.draw(rows.anchor());
  }

  function exportLog(): Promise<unknown> {
    flush();
    return deps.app.ExportLog(exportText(shownInCache()));
  }

  function clear(): void {
    intake.clear();
    cache.clear();
    rows.follow();
    renderPause();
    rows.rebuild([]);
    rows.draw(kNoAnchor);
  }

  async function addSessionLine(): Promise<void> {
    await deps.run(async () => {
      const text = (await deps.app.SessionLogInfo()) ?? "";
      addLine(text.startsWith("完整会话日志不可用") ? "error" : "info", text);
    });
  }

  // ---- events, bound once ----
  root.addEventListener("change", (e) => {
    const target = e.target as HTMLInputElement;
    const key = (Object.keys(el.options) as (keyof LogSelection)[]).find((k) => el.options[k] === target);
    if (!key) return;
    filter.selection[key] = target.checked;
    deps.settings.request();
    redrawAll();
  });
  el.filter.addEventListener("input", () => {
    filter.setText(el.filter.value);
    rowRenderer.setHighlight(el.filter.value);
    redrawAll();
  });
  root.addEventListener("click", (e) => {
    const unfolded = rowRenderer.toggle(e.target as Element);
    if (unfolded) {
      rows.changed(unfolded);
      rows.draw(rows.anchor());
      return;
    }
    const button = (e.target as Element).closest("button");
    if (button === el.pause) pauseOrFollow();
    else if (button === el.exportButton) void deps.run(exportLog);
    else if (button === el.clear) clear();
  });
  el.logs.addEventListener("scroll", () => {
    if (rows.scrolledByUser()) intake.scheduleFlush();
  });
  deps.on("log", (line) => intake.line(line));
  if (typeof ResizeObserver !== "undefined") new ResizeObserver(() => rows.resized()).observe(el.logs);

  renderPause();
  updateRetention();

  return {
    element: root,
    addLine,
    follow,
    flushSerialText: (forced) => intake.flushSerialText(forced),
    queueTail: () => intake.queueTail(),
    resetSerialText: () => intake.resetSerialText(),
    addSessionLine,
    render: () => rawSend.render(),
    rawSending: () => rawSend.sending(),
    serialTextShown: () => el.options.text.checked,
    redraw: () => rows.draw(rows.anchor()),
  };
}
