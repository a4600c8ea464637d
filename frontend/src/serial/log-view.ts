// The serial communication pane ("通信数据"): everything that passes on the link and every step
// of the running task, live. Log events only append to a pending list; at most one flush per
// screen refresh (or per 100 ms) moves them into the bounded line cache (CommunicationCache)
// and draws only the rows near the view (row geometry in LogRowHeights). Received bytes also
// go through the serial text extractor, which shows device debug text as "RX" rows.
//
// The pane also holds the raw hex sender, the receive-to-file switch and the session journal line.

import type { AppApi, LogLine, Subscribe } from "../backend-api";
import type { Banner } from "../banner";
import type { ActionRunner } from "../errors";
import { errorText } from "../errors";
import type { SettingsStore } from "../settings";
import { CommunicationCache, kCacheLimitBytes } from "./communication-cache";
import { pageTime, type LogEntry } from "./log-entry";
import { LogRowHeights } from "./log-row-heights";
import { hexToBytes, SerialText } from "./serial-text";

const kFlushFallbackMs = 100;
const kOverscanPx = 240;
const kBottomSlackPx = 2;
const kTailBusyMs = 40;
const kTailIdleMs = 150;
const kCompactAfter = 4096;
const kMiB = 1024 * 1024;

export interface LogSelection {
  flow: boolean;
  text: boolean;
  tx: boolean;
  rx: boolean;
}

const kDefaultSelection: LogSelection = { flow: true, text: true, tx: false, rx: false };

/** The tag a row shows for a kind. */
export function rowTag(kind: string): string {
  switch (kind) {
    case "error":
      return "ERR";
    case "tx":
      return "TX HEX";
    case "rx":
      return "RX HEX";
    case "rxtext":
      return "RX";
    default:
      return "INFO";
  }
}

/** The kind tag of an exported line. */
export function exportTag(kind: string): string {
  return kind === "rxtext" ? "RX" : kind.toUpperCase();
}

function kindShown(kind: string, s: LogSelection): boolean {
  switch (kind) {
    case "error":
      return true;
    case "tx":
      return s.tx;
    case "rx":
      return s.rx;
    case "rxtext":
      return s.text;
    default:
      return s.flow;
  }
}

/** Stored display options: only true/false values count. */
export function savedSelection(value: unknown): LogSelection {
  const s = { ...kDefaultSelection };
  if (typeof value !== "object" || value === null) return s;
  for (const key of Object.keys(s) as (keyof LogSelection)[]) {
    const v = (value as Record<string, unknown>)[key];
    if (typeof v === "boolean") s[key] = v;
  }
  return s;
}

export interface LogViewDeps {
  app: AppApi;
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
  readonly sending: boolean;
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
  </div>
  <div class="log-footer">
    <label class="receive-file" title="选择文件后后台保存串口原始字节，已有文件追加；不受显示筛选影响">
      <input type="checkbox" id="receive-file">接收数据到文件
    </label>
    <span id="receive-file-path" class="receive-file-path" title="勾选后选择保存文件">未选择文件</span>
  </div>
  <div class="raw-line">
    <input id="raw" type="text" class="raw-input" placeholder="输入自定义 HEX 命令，如 01 0A FF" autocomplete="off" spellcheck="false">
    <button type="button" id="send" class="button button--primary">发送</button>
  </div>`;

export function mountLogView(deps: LogViewDeps): LogView {
  const root = document.createElement("section");
  root.id = "communication";
  root.className = "pane pane--communication card";
  root.setAttribute("aria-label", "通信数据");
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
    topSpacer: q("[data-spacer='top']"),
    rowsBox: q(".log-rows"),
    bottomSpacer: q("[data-spacer='bottom']"),
    empty: q(".log-empty"),
    receive: q<HTMLInputElement>("#receive-file"),
    receivePath: q("#receive-file-path"),
    raw: q<HTMLInputElement>("#raw"),
    send: q<HTMLButtonElement>("#send"),
  };

  const selection = savedSelection(deps.settings.loaded.logSelection);
  for (const key of Object.keys(selection) as (keyof LogSelection)[]) el.options[key].checked = selection[key];
  deps.settings.contribute((doc) => {
    doc.logSelection = { ...selection };
  });

  // ---- state ----
  const cache = new CommunicationCache(kCacheLimitBytes);
  let pending: LogEntry[] = [];
  const changedText = new Set<LogEntry>();
  const serialText = new SerialText({
    added: (entry) => pending.push(entry),
    changed: (entry) => changedText.add(entry),
  });
  let visible: LogEntry[] = [];
  let visHead = 0;
  const heights = new LogRowHeights();
  let filterLower = "";
  let following = true;
  // The frozen tail of a manual pause: the last entry drawn, null for an empty one, undefined for none.
  let frozen: LogEntry | null | undefined;
  let lastSetScrollTop = 0;
  let logWidth = -1;
  let viewHeight = 0;
  const rows = new Map<LogEntry, HTMLElement>();
  const pool: HTMLElement[] = [];
  let flushFrame = 0;
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  let tailTimer: ReturnType<typeof setTimeout> | null = null;
  let sending = false;
  let receiveError: string | null = null;

  // ---- visible list ----
  const isVisible = (e: LogEntry) =>
    kindShown(e.Kind, selection) && (filterLower === "" || e.Text.toLowerCase().includes(filterLower));
  const listed = (e: LogEntry) => e.index !== undefined && e.index >= visHead && visible[e.index] === e;

  function appendVisible(e: LogEntry): void {
    e.index = visible.length;
    visible.push(e);
    heights.push();
  }

  function rebuildVisible(): void {
    for (let i = visHead; i < visible.length; i++) visible[i]!.index = -1;
    visible = [];
    visHead = 0;
    for (const e of cache) if (isVisible(e)) (e.index = visible.length), visible.push(e);
    heights.reset(visible.length);
    recycleAll();
  }

  // Entries that left the cache leave the head of the list; the list is compacted rarely.
  function skipRemovedHead(): void {
    while (visHead < visible.length && visible[visHead]!.cost === undefined) visible[visHead++]!.index = -1;
    if (visHead > kCompactAfter && visHead * 2 > visible.length) {
      visible = visible.slice(visHead);
      visible.forEach((e, i) => (e.index = i));
      visHead = 0;
      heights.reset(visible.length);
    }
  }

  // ---- rows ----
  function fillRow(row: HTMLElement, e: LogEntry): void {
    row.dataset.kind = e.Kind;
    (row.children[0] as HTMLElement).textContent = e.Time;
    (row.children[1] as HTMLElement).textContent = rowTag(e.Kind);
    (row.children[2] as HTMLElement).textContent = e.Text;
  }

  function makeRow(e: LogEntry): HTMLElement {
    let row = pool.pop();
    if (!row) {
      row = document.createElement("div");
      row.className = "log-row";
      for (const cls of ["log-time", "log-tag", "log-text"]) {
        const span = document.createElement("span");
        span.className = cls;
        row.append(span);
      }
    }
    fillRow(row, e);
    rows.set(e, row);
    return row;
  }

  function recycle(e: LogEntry, row: HTMLElement): void {
    row.remove();
    rows.delete(e);
    pool.push(row);
  }

  function recycleAll(): void {
    for (const [e, row] of rows) recycle(e, row);
  }

  // ---- geometry ----
  const base = () => heights.top(visHead);

  /** End (exclusive) of the rows that may be drawn: the frozen tail limits it. */
  function listEnd(): number {
    if (frozen === undefined) return visible.length;
    if (frozen === null || !listed(frozen)) return visHead;
    return frozen.index! + 1;
  }

  function atBottom(): boolean {
    const l = el.logs;
    return l.scrollHeight - l.scrollTop - l.clientHeight <= kBottomSlackPx;
  }

  interface Anchor {
    entry: LogEntry | null;
    offset: number;
  }

  function currentAnchor(): Anchor {
    const end = listEnd();
    if (end <= visHead) return { entry: null, offset: 0 };
    const y = base() + el.logs.scrollTop;
    const i = Math.max(visHead, Math.min(heights.indexAt(y), end - 1));
    return { entry: visible[i]!, offset: y - heights.top(i) };
  }

  function targetScroll(anchor: Anchor, end: number): number {
    const max = Math.max(0, heights.top(end) - base() - viewHeight);
    if (following) return max;
    if (!anchor.entry || !listed(anchor.entry)) return 0;
    const i = anchor.entry.index!;
    const offset = Math.min(anchor.offset, heights.height(i) - 1);
    return Math.max(0, Math.min(heights.top(i) - base() + offset, max));
  }

  function rendered(): boolean {
    return el.logs.isConnected && el.logs.getClientRects().length > 0 && el.logs.clientHeight > 0;
  }

  // ---- drawing ----
  function draw(anchor: Anchor): void {
    if (!rendered()) return updateRetention();
    viewHeight = el.logs.clientHeight;
    const end = listEnd();
    let target = 0;
    for (let pass = 0; pass < 3; pass++) {
      target = targetScroll(anchor, end);
      const [first, last] = drawRange(target, end);
      placeRows(first, last, end);
      // The spacers do not depend on the drawn rows' heights: set them before the one layout
      // that measuring the rows forces.
      el.topSpacer.style.height = `${heights.top(first) - base()}px`;
      el.bottomSpacer.style.height = `${heights.top(end) - heights.top(last)}px`;
      if (!measureRows(first, last)) break;
      target = targetScroll(anchor, end);
      // Measured heights may leave part of the view uncovered; one more pass fills it.
      const covered = heights.top(first) - base() <= target && heights.top(last) - base() >= target + viewHeight;
      if (covered || last >= end) break;
    }
    el.logs.scrollTop = following ? el.logs.scrollHeight : target;
    lastSetScrollTop = el.logs.scrollTop;
    el.empty.hidden = end > visHead;
    updateRetention();
  }

  /** Rows [first, last) within the overscan around the view at `target`. */
  function drawRange(target: number, end: number): [number, number] {
    if (end <= visHead) return [visHead, visHead];
    const b = base();
    const first = Math.max(visHead, heights.indexAt(b + Math.max(0, target - kOverscanPx)));
    const last = Math.min(end, heights.indexAt(b + target + viewHeight + kOverscanPx) + 1);
    return [first, Math.max(first, last)];
  }

  function placeRows(first: number, last: number, end: number): void {
    const wanted = new Set(visible.slice(first, last));
    for (const [e, row] of rows) if (!wanted.has(e) || e.index! >= end) recycle(e, row);
    const before = document.createDocumentFragment();
    const after = document.createDocumentFragment();
    let seenKept = false;
    for (let i = first; i < last; i++) {
      const e = visible[i]!;
      if (rows.has(e)) seenKept = true;
      else (seenKept ? after : before).append(makeRow(e));
    }
    el.rowsBox.prepend(before);
    el.rowsBox.append(after);
  }

  /** Measures the drawn rows into the geometry; false when nothing is drawn. */
  function measureRows(first: number, last: number): boolean {
    if (first >= last) return false;
    for (let i = first; i < last; i++) {
      const row = rows.get(visible[i]!);
      if (row) heights.set(i, Math.max(1, row.getBoundingClientRect().height));
    }
    return true;
  }

  function updateRetention(): void {
    const end = listEnd();
    const count = visible.length - visHead;
    let firstRow = 0;
    let lastRow = 0;
    if (end > visHead) {
      const top = base() + el.logs.scrollTop;
      firstRow = Math.min(heights.indexAt(top), end - 1) - visHead + 1;
      lastRow = Math.min(heights.indexAt(top + Math.max(1, viewHeight) - 1), end - 1) - visHead + 1;
    }
    let text = `${(cache.total / kMiB).toFixed(1)}/20 MB · ${firstRow}–${lastRow} / ${count}`;
    if (cache.retired > 0) text += ` · 已移除 ${cache.retired} 条（完整会话文件保留）`;
    el.retention.textContent = text;
  }

  function renderPause(): void {
    el.pause.textContent = following ? "暂停滚动" : "回到最新";
    el.pause.title = following ? "暂停自动跟随，保留当前阅读位置" : "跳到最新数据并恢复自动跟随";
    el.pause.setAttribute("aria-pressed", String(!following));
  }

  // ---- flush ----
  function scheduleFlush(): void {
    if (flushTimer !== null) return;
    flushTimer = setTimeout(flush, kFlushFallbackMs);
    flushFrame = requestAnimationFrame(flush);
  }

  function cancelFlush(): void {
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = null;
    cancelAnimationFrame(flushFrame);
  }

  function flush(): void {
    cancelFlush();
    // A scroll the view did not make is the user's: follow on only if it ended at the bottom.
    if (rendered() && Math.abs(el.logs.scrollTop - lastSetScrollTop) > 1) {
      frozen = undefined;
      following = atBottom();
      renderPause();
    }
    const anchor = currentAnchor();
    const added = pending;
    pending = [];
    for (const e of added) cache.add(e);
    const textChanged = changedText.size > 0;
    for (const e of changedText) {
      cache.update(e);
      const row = rows.get(e);
      if (row) fillRow(row, e);
      else if (listed(e)) heights.set(e.index!, heights.estimate);
    }
    changedText.clear();
    cache.trim();
    const open = serialText.openEntry;
    if (open && open.cost === undefined) serialText.closeOpen();
    if (filterLower !== "" && textChanged) {
      rebuildVisible();
    } else {
      for (const e of added) if (e.cost !== undefined && isVisible(e)) appendVisible(e);
      skipRemovedHead();
    }
    draw(anchor);
  }

  /** Rebuilds the visible list from the cache and draws around the anchor, unfreezing the tail. */
  function redrawAll(): void {
    const anchor = currentAnchor();
    frozen = undefined;
    rebuildVisible();
    draw(anchor);
  }

  function follow(): void {
    following = true;
    frozen = undefined;
    lastSetScrollTop = el.logs.scrollTop;
    renderPause();
    flush();
  }

  function pauseOrFollow(): void {
    if (!following || !atBottom()) return follow();
    following = false;
    frozen = visible.length > visHead ? visible[visible.length - 1]! : null;
    renderPause();
    draw(currentAnchor());
  }

  // ---- intake ----
  function intake(line: LogLine): void {
    if (typeof line !== "object" || line === null) return;
    const entry: LogEntry = { Kind: String(line.Kind ?? "info"), Text: String(line.Text ?? ""), Time: String(line.Time ?? "") };
    pending.push(entry);
    if (entry.Kind === "rx" && deps.mode() === "serial") {
      serialText.push(hexToBytes(entry.Text), entry.Time, deps.taskRunning());
      queueTail();
    }
    scheduleFlush();
  }

  function addLine(kind: "info" | "error", text: string): void {
    pending.push({ Kind: kind, Text: text, Time: pageTime() });
    scheduleFlush();
  }

  // ---- serial text tail ----
  function cancelTail(): void {
    if (tailTimer !== null) clearTimeout(tailTimer);
    tailTimer = null;
  }

  function queueTail(): void {
    cancelTail();
    const busy = deps.activityRunning();
    tailTimer = setTimeout(() => {
      tailTimer = null;
      serialText.flushTail(!deps.activityRunning());
      scheduleFlush();
    }, busy ? kTailBusyMs : kTailIdleMs);
  }

  function flushSerialText(forced: boolean): void {
    serialText.flushTail(forced);
    scheduleFlush();
  }

  function resetSerialText(): void {
    cancelTail();
    serialText.reset();
  }

  // ---- actions ----
  function exportLog(): Promise<unknown> {
    flush();
    const lines: string[] = [];
    for (const e of cache) if (isVisible(e)) lines.push(`${e.Time} [${exportTag(e.Kind)}] ${e.Text}`);
    return deps.app.ExportLog(lines.join("\r\n"));
  }

  function clear(): void {
    resetSerialText();
    cancelFlush();
    cache.clear();
    pending = [];
    changedText.clear();
    following = true;
    frozen = undefined;
    renderPause();
    rebuildVisible();
    draw({ entry: null, offset: 0 });
  }

  async function sendRaw(): Promise<void> {
    if (sending || !deps.canSend()) return;
    addLine("info", "自定义 HEX 发送请求");
    sending = true;
    render();
    deps.changed();
    try {
      await deps.app.Raw(el.raw.value);
    } catch (err) {
      const text = errorText(err);
      addLine("error", `自定义发送未完成：${text}`);
      deps.banner.show(text);
    } finally {
      sending = false;
      render();
      deps.changed();
    }
  }

  function showReceivePath(path: string, label: string): void {
    el.receivePath.textContent = path || label;
    el.receivePath.title = path || "勾选后选择保存文件；仅保存串口原始接收字节";
  }

  async function switchReceiveFile(): Promise<void> {
    receiveError = null;
    el.receive.disabled = true;
    try {
      const path = String((await deps.app.SetReceiveFile(el.receive.checked)) ?? "");
      if (receiveError !== null) return;
      el.receive.checked = path !== "";
      showReceivePath(path, "未启用保存");
    } catch (err) {
      const text = errorText(err);
      el.receive.checked = false;
      showReceivePath("", "未启用保存");
      addLine("error", `接收文件保存失败：${text}`);
      deps.banner.show(text);
    } finally {
      el.receive.disabled = false;
    }
  }

  function onReceiveFileError(text: unknown): void {
    receiveError = String(text ?? "");
    el.receive.checked = false;
    el.receivePath.textContent = "保存已停止";
    el.receivePath.title = "勾选后选择保存文件；仅保存串口原始接收字节";
    deps.banner.show(`接收文件保存失败：${receiveError}`);
  }

  async function addSessionLine(): Promise<void> {
    await deps.run(async () => {
      const text = String((await deps.app.SessionLogInfo()) ?? "");
      addLine(text.startsWith("完整会话日志不可用") ? "error" : "info", text);
    });
  }

  function render(): void {
    el.send.disabled = sending || !deps.canSend();
    el.send.textContent = sending ? "发送中…" : "发送";
  }

  // ---- events, bound once ----
  root.addEventListener("change", (e) => {
    const target = e.target as HTMLInputElement;
    if (target === el.receive) return void switchReceiveFile();
    const key = (Object.keys(el.options) as (keyof LogSelection)[]).find((k) => el.options[k] === target);
    if (!key) return;
    selection[key] = target.checked;
    deps.settings.request();
    redrawAll();
  });
  el.filter.addEventListener("input", () => {
    filterLower = el.filter.value.toLowerCase();
    redrawAll();
  });
  root.addEventListener("click", (e) => {
    const button = (e.target as Element).closest("button");
    if (button === el.pause) pauseOrFollow();
    else if (button === el.exportButton) void deps.run(exportLog);
    else if (button === el.clear) clear();
    else if (button === el.send) void sendRaw();
  });
  el.raw.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    if (!el.send.disabled) void sendRaw();
  });
  el.logs.addEventListener("scroll", () => {
    if (Math.abs(el.logs.scrollTop - lastSetScrollTop) > 1) scheduleFlush();
  });
  deps.on("log", intake);
  deps.on("receive-file-error", onReceiveFileError);
  // A new width changes how rows wrap: every height returns to the estimate.
  if (typeof ResizeObserver !== "undefined") new ResizeObserver(() => {
    if (!rendered()) return;
    const width = el.logs.clientWidth;
    const height = el.logs.clientHeight;
    if (width === logWidth && height === viewHeight) return;
    const anchor = currentAnchor();
    if (width !== logWidth) heights.reset();
    logWidth = width;
    draw(anchor);
  }).observe(el.logs);

  renderPause();
  updateRetention();
  render();

  return {
    element: root,
    get sending() {
      return sending;
    },
    addLine,
    follow,
    flushSerialText,
    queueTail,
    resetSerialText,
    addSessionLine,
    render,
    redraw: () => draw(currentAnchor()),
  };
}
