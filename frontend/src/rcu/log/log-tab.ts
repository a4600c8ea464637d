// The run-log tab ("运行日志"): read options and the read, import, history, export and clear
// actions; the strip of the selected host's log sessions; the record filters (type, sub-event,
// search, and a time range picked on the timeline); the record table, 150 records to a page;
// the detail of the chosen record with its payload's hex dump.
//
// The session events reach the workspace state through `bindSessionEvents`, shared with the
// SRAM tab.

import type { RCULogRecord, RCUSession } from "../../backend-api";
import { element } from "../../dom";
import type { RcuPanel, RcuTabContext } from "../context";
import { mountHistoryDialog } from "../history-dialog";
import { addSession, bindSessionEvents, currentLogSession, forgetSession, isReading, logStrip } from "../sessions";
import { kRecordsPerPage, clampPage, pageCount, pageLine, pageSpan } from "./paging";
import { RecordSelection, RecordStore, type RecordFilter, type TimeRange } from "./record-store";
import { kDetailCleared, kDetailInitial, recordCells, recordDetail } from "./record-text";
import { mountTimeline } from "./timeline-view";
import { showTab } from "../tab-switch";
import { savedLogOptions } from "../readout-options";

export const kLogTypes: readonly [string, string][] = [
  ["", "全部类型"],
  ["1", "Launcher 信息"],
  ["2", "系统运行"],
  ["3", "设备通信"],
  ["4", "设备在线"],
  ["5", "全局参数"],
  ["6", "网络通信"],
  ["7", "逻辑调试"],
];
const kDropTitle = "关闭会话，保留已保存文件";
/** How long one slice of building the search index may take. */
const kPrepareSliceMs = 12;

function field(label: string, control: HTMLElement): HTMLLabelElement {
  return element("label", { className: "field" }, element("span", { className: "field-label", text: label }), control);
}

function button(id: string, text: string, className = "button"): HTMLButtonElement {
  return element("button", { id, className, text, attrs: { type: "button" } });
}

function select(id: string, options: readonly [string, string][], label: string): HTMLSelectElement {
  const s = element("select", { id, attrs: { "aria-label": label } });
  s.append(...options.map(([value, text]) => new Option(text, value)));
  return s;
}

export function mountLogTab(el: HTMLElement, tab: RcuTabContext): RcuPanel {
  const { app } = tab.page;
  const state = tab.state;
  const saved = savedLogOptions((n) => tab.settingsMember(n));
  bindSessionEvents(state, tab.page.on, () => tab.changed());

  // ---- controls ----
  const mode = select("rcu-log-mode", [["recent", "最近指定长度"], ["all", "全部环形窗口"]], "读取范围");
  mode.value = saved.logMode;
  const kb = element("input", { id: "rcu-log-kb", attrs: { type: "number", min: "1", step: "1" } });
  kb.value = String(saved.logKB);
  const readLog = button("rcu-read-log", "读取日志", "button button--primary");
  const autoSave = element("input", { id: "rcu-auto-save", attrs: { type: "checkbox" } });
  autoSave.checked = saved.autoSave;
  const importButton = button("rcu-import", "导入文件");
  const historyButton = button("rcu-history", "历史记录");
  const format = select("rcu-export-format", [["csv", "CSV"], ["json", "JSON"], ["dat", "原始 DAT"]], "导出格式");
  const exportButton = button("rcu-export", "导出");
  const clearButton = button("rcu-clear-records", "清空当前视图");
  const strip = element("div", { id: "rcu-sessions", className: "session-strip", attrs: { role: "tablist", "aria-label": "日志会话" } });
  const typeFilter = select("rcu-log-type", kLogTypes, "日志类型");
  const subFilter = select("rcu-log-sub", [["", "全部子事件"]], "子事件");
  const search = element("input", { id: "rcu-log-filter", attrs: { type: "search", placeholder: "搜索日志内容…", "aria-label": "搜索日志内容" } });
  const count = element("span", { id: "rcu-record-count", className: "record-count", text: "0–0 / 0 条" });
  const prev = button("rcu-record-prev", "上一页");
  const next = button("rcu-record-next", "下一页");
  const timelineHost = element("div", { id: "rcu-log-timeline", className: "timeline" });
  const rows = element("tbody", { id: "rcu-record-rows" });
  const detail = element("pre", { id: "rcu-record-detail", className: "record-detail", text: kDetailInitial });
  const empty = element("div", { className: "record-empty", text: "读取日志、导入文件或打开历史记录后在此查看记录。" });

  const head = element("tr", {}, ...["SN", "时间", "类型", "子事件", "内容"].map((t) => element("th", { text: t })));
  const table = element("table", { className: "record-table" }, element("thead", {}, head), rows);
  el.classList.add("readout", "readout--log");
  el.replaceChildren(
    element(
      "div",
      { className: "readout-toolbar" },
      field("读取范围", mode),
      field("长度 · KB", kb),
      readLog,
      element("label", { className: "check" }, autoSave, "自动保存"),
      importButton,
      historyButton,
      format,
      exportButton,
      clearButton,
    ),
    strip,
    element("div", { className: "readout-filters" }, typeFilter, subFilter, search, element("span", { className: "toolbar-gap" }), count, prev, next),
    timelineHost,
    element("div", { className: "readout-body" }, element("div", { className: "record-table-wrap" }, table, empty), detail),
  );

  // A fixed pool of rows, refilled per page.
  const rowPool: HTMLTableRowElement[] = [];
  for (let i = 0; i < kRecordsPerPage; i++) {
    const tr = element("tr", {}, ...Array.from({ length: 5 }, () => element("td")));
    tr.hidden = true;
    rowPool.push(tr);
  }
  rows.append(...rowPool);

  // ---- view state ----
  const stores = new WeakMap<RCULogRecord[], RecordStore>();
  const selection = new RecordSelection();
  let shownStore: RecordStore | null = null;
  let shownSessionID = "";
  let storeSerial = 0;
  let hits: number[] = [];
  let hitsKey = "";
  let subKey = "";
  let stripKey = "";
  let timelineKey = "";
  let selected: RCULogRecord | null = null;
  let range: TimeRange | null = null;
  let renderTimer: ReturnType<typeof setTimeout> | null = null;
  let prepareTimer: ReturnType<typeof setTimeout> | null = null;

  const timeline = mountTimeline(timelineHost, (picked) => {
    range = picked;
    state.recordPage = 0;
    renderRecords();
  });
  const history = mountHistoryDialog({
    app,
    run: tab.run,
    saveNow: () => tab.saveNow(),
    hostMac: () => tab.selectedHost()?.MAC ?? "",
    loaded: (session, path) => {
      addSession(state, session);
      showTab(tab, path !== "" && state.sessions.get(state.sramID)?.Path === path ? "sram" : "log");
    },
  });

  function storeFor(session: RCUSession | undefined): RecordStore | null {
    if (!session) return null;
    let store = stores.get(session.Records);
    if (!store) stores.set(session.Records, (store = new RecordStore(session.Records)));
    else store.sync();
    return store;
  }

  function filter(): RecordFilter {
    return {
      type: typeFilter.value === "" ? null : Number(typeFilter.value),
      sub: subFilter.value === "" ? null : Number(subFilter.value),
      search: search.value,
      range,
    };
  }

  // ---- rendering ----
  function renderControls(): void {
    const current = currentLogSession(state);
    const busy = tab.busy();
    mode.disabled = busy;
    kb.disabled = busy || mode.value === "all";
    readLog.disabled = !(state.opened && tab.selectedHost() && !busy);
    const locked = !current || isReading(current);
    exportButton.disabled = locked;
    clearButton.disabled = locked;
    renderStrip(current);
  }

  function renderStrip(current: RCUSession | undefined): void {
    const sessions = logStrip(state);
    // Redrawn only when it changed, so that a focused chip keeps its focus.
    const key = [current?.ID, ...sessions.map((s) => `${s.ID}\u0000${s.Name}\u0000${s.Status}`)].join("\u0001");
    if (key === stripKey) return;
    stripKey = key;
    const chips = sessions.map((s) => {
      const label = element("button", {
        className: "session-chip-label",
        text: `${s.Name} · ${s.Status}`,
        attrs: { type: "button", role: "tab", "aria-selected": String(s === current), "data-session": s.ID },
      });
      const drop = element("button", { className: "session-chip-drop", text: "×", title: kDropTitle, attrs: { type: "button", "aria-label": kDropTitle, "data-drop": s.ID } });
      drop.disabled = isReading(s);
      return element("span", { className: s === current ? "session-chip is-current" : "session-chip" }, label, drop);
    });
    strip.replaceChildren(...chips);
    strip.hidden = chips.length === 0;
  }

  function renderRecords(): void {
    const current = currentLogSession(state);
    const store = storeFor(current);
    const id = current?.ID ?? "";
    if (id !== shownSessionID) {
      // Another session: its own filters of time and the first page, nothing chosen.
      shownSessionID = id;
      range = null;
      selected = null;
      detail.textContent = kDetailInitial;
    }
    const fresh = store !== shownStore;
    if (fresh) {
      // A new list (another session, a replaced or a cleared one): nothing computed holds.
      shownStore = store;
      storeSerial++;
      selection.reset();
    }
    const size = store?.size ?? 0;
    const listKey = `${storeSerial}|${size}`;
    // Sub-events offered for the type; the choice stays while it is still offered.
    const type = typeFilter.value === "" ? null : Number(typeFilter.value);
    const nextSubKey = `${listKey}|${typeFilter.value}`;
    if (nextSubKey !== subKey) {
      subKey = nextSubKey;
      const chosen = subFilter.value;
      const options = store ? store.subEvents(type) : [];
      subFilter.replaceChildren(new Option("全部子事件", ""), ...options.map((o) => new Option(o.name, String(o.sub))));
      subFilter.value = options.some((o) => String(o.sub) === chosen) ? chosen : "";
    }
    const f = filter();
    const nextHitsKey = `${listKey}|${f.type}|${f.sub}|${f.range?.from}|${f.range?.to}|${f.search}`;
    if (nextHitsKey !== hitsKey) {
      hitsKey = nextHitsKey;
      hits = store ? selection.run(store, f) : [];
    }
    if (listKey !== timelineKey) {
      timelineKey = listKey;
      timeline.update(store, current?.Segments ?? [], range === null);
      prepareSearch();
    }
    state.recordPage = clampPage(state.recordPage, hits.length);
    const { start, end } = pageSpan(state.recordPage, hits.length);
    const records = store?.records ?? [];
    for (let i = 0; i < kRecordsPerPage; i++) {
      const tr = rowPool[i]!;
      const at = start + i;
      if (at >= end) {
        tr.hidden = true;
        continue;
      }
      const r = records[hits[at]!]!;
      tr.hidden = false;
      tr.dataset.index = String(hits[at]);
      const cells = recordCells(r);
      for (let c = 0; c < 5; c++) {
        const td = tr.cells[c]!;
        if (td.textContent !== cells[c]) td.textContent = cells[c]!;
      }
      tr.classList.toggle("is-gap", r.sn_gap === true);
      tr.classList.toggle("is-selected", r === selected);
    }
    empty.hidden = end > start;
    empty.textContent = current ? "没有符合筛选条件的记录。" : "读取日志、导入文件或打开历史记录后在此查看记录。";
    count.textContent = pageLine(state.recordPage, hits.length);
    prev.disabled = state.recordPage <= 0;
    next.disabled = state.recordPage >= pageCount(hits.length) - 1;
  }

  function render(): void {
    if (renderTimer !== null) {
      clearTimeout(renderTimer);
      renderTimer = null;
    }
    renderControls();
    renderRecords();
  }

  // The search index of the shown records is built in slices between other work, so that the
  // first keystroke does not wait for it.
  function prepareSearch(): void {
    if (prepareTimer !== null) return;
    prepareTimer = setTimeout(() => {
      prepareTimer = null;
      if (shownStore && !shownStore.prepareSearch(kPrepareSliceMs)) prepareSearch();
    }, 0);
  }

  // Records arrive in bursts during a read: one redraw per burst.
  function queueRender(): void {
    if (renderTimer === null) renderTimer = setTimeout(render, 50);
  }

  // ---- settings ----
  function saveOptions(): void {
    tab.setSettingsMember("logMode", mode.value);
    tab.setSettingsMember("logKB", Number(kb.value));
    tab.setSettingsMember("autoSave", autoSave.checked);
    tab.requestSave();
  }
  mode.addEventListener("change", () => {
    saveOptions();
    renderControls();
  });
  kb.addEventListener("change", saveOptions);
  autoSave.addEventListener("change", saveOptions);

  // ---- actions ----
  readLog.addEventListener("click", () => {
    const host = tab.selectedHost();
    if (!host) return;
    void tab.run(() =>
      tab.startTask(() =>
        app.RCURead({
          HostID: host.ID,
          Kind: "log",
          Address: "",
          All: mode.value === "all",
          Length: Math.floor(Number(kb.value)) * 1024,
          AutoSave: autoSave.checked,
        }),
      ),
    );
  });

  importButton.addEventListener("click", () => {
    void tab.run(async () => {
      const session = await app.RCUImport();
      if (!session) return;
      addSession(state, session);
      showTab(tab, session.Kind === "sram" ? "sram" : "log");
    });
  });

  historyButton.addEventListener("click", () => void history.open());

  exportButton.addEventListener("click", () => {
    const current = currentLogSession(state);
    if (!current) return;
    void tab.run(() => app.RCUExport(current.ID, format.value as "csv" | "json" | "dat"));
  });

  clearButton.addEventListener("click", () => {
    const current = currentLogSession(state);
    if (!current) return;
    void tab.run(async () => {
      await app.RCUClearRecords(current.ID);
      current.Records = [];
      render();
      detail.textContent = kDetailCleared;
    });
  });

  strip.addEventListener("click", (e) => {
    const target = e.target as Element;
    const drop = target.closest<HTMLButtonElement>("[data-drop]");
    if (drop) {
      const id = drop.dataset.drop!;
      void tab.run(async () => {
        await app.RCUDropSession(id);
        forgetSession(state, id);
        tab.changed();
      });
      return;
    }
    const chosen = target.closest<HTMLElement>("[data-session]");
    if (chosen) {
      state.sessionID = chosen.dataset.session!;
      state.recordPage = 0;
      render();
    }
  });

  typeFilter.addEventListener("change", () => {
    state.recordPage = 0;
    subFilter.value = "";
    renderRecords();
  });
  subFilter.addEventListener("change", () => {
    state.recordPage = 0;
    renderRecords();
  });
  search.addEventListener("input", () => {
    state.recordPage = 0;
    renderRecords();
  });
  prev.addEventListener("click", () => {
    state.recordPage -= 1;
    renderRecords();
  });
  next.addEventListener("click", () => {
    state.recordPage += 1;
    renderRecords();
  });

  rows.addEventListener("click", (e) => {
    const tr = (e.target as Element).closest<HTMLTableRowElement>("tr[data-index]");
    const record = tr && shownStore ? shownStore.records[Number(tr.dataset.index)] : undefined;
    if (!record) return;
    selected = record;
    detail.textContent = recordDetail(record);
    for (const row of rowPool) row.classList.toggle("is-selected", row === tr);
  });

  // ---- backend events (the state takes them first) ----
  tab.page.on("rcu-records", (id) => {
    if (id === state.sessionID) queueRender();
  });

  render();
  return { render, shown: render };
}
