// Card "04 设备列表": the selection line, the task buttons, the device table (rows in the order
// devices were first reported, tick boxes for upgrade, the current row) and the task footer.

import { button, card } from "./card";
import { hexByte, kSearchActions, type DeviceEntry, type SerialState } from "./state";
import { kDeviceTaskButtons, renderTaskButton, taskButton } from "./task-buttons";

export interface DeviceCard {
  readonly element: HTMLElement;
  /** The footer's task line; `outcome` colours it as a success or a failure. */
  setTaskLine(text: string, outcome?: "" | "done" | "failed"): void;
  /** The footer's figures of the running task (bytes, rate, times; search steps), "" for none. */
  setTaskMeter(text: string): void;
  render(state: SerialState): void;
}

export interface DeviceCardDeps {
  state: SerialState;
  /** The ticked set changed (profile application follows). */
  ticksChanged(): void;
  /** A row was chosen as the current device. */
  choose(key: string): void;
  stop(): void;
  /** The transfer figures of a device's running or last upgrade, or "" for none. */
  meter(key: string): string;
}

const kColumns = ["地址", "类型", "设备名称", "区域", "Boot", "APP", "芯片 GUID", "升级状态"];
const kColumnTitles: Record<string, string> = { 地址: "设备地址（十六进制）", 类型: "设备类型（十六进制）" };

export function mountDeviceCard(deps: DeviceCardDeps): DeviceCard {
  const { root, body } = card("device-card", "04", "设备列表", "");
  const heading = root.querySelector(".card-heading > div")!;
  const selection = document.createElement("p");
  selection.id = "selection";
  selection.className = "card-subtitle";
  heading.append(selection);

  const toolbar = document.createElement("div");
  toolbar.className = "task-toolbar";
  const taskButtons = kDeviceTaskButtons.map((def) =>
    taskButton(def, def.action === "upgrade" ? "button button--primary" : "button"),
  );
  toolbar.append(...taskButtons);

  const wrap = document.createElement("div");
  wrap.className = "table-wrap";
  const table = document.createElement("table");
  table.className = "device-table";
  const headRow = table.createTHead().insertRow();
  const allCell = document.createElement("th");
  allCell.className = "tick-cell";
  const all = document.createElement("input");
  all.type = "checkbox";
  all.id = "select-all";
  all.title = "全选用于升级";
  all.setAttribute("aria-label", "全选用于升级");
  allCell.append(all);
  headRow.append(allCell);
  for (const text of kColumns) {
    const th = document.createElement("th");
    th.textContent = text;
    if (kColumnTitles[text]) th.title = kColumnTitles[text]!;
    headRow.append(th);
  }
  const tbody = table.createTBody();
  tbody.id = "rows";
  const empty = document.createElement("tr");
  empty.className = "empty-row";
  empty.innerHTML = '<td colspan="9"><strong>暂无设备</strong><span>打开连接后搜索设备，搜索结果会出现在这里。</span></td>';
  wrap.append(table);

  const footer = document.createElement("div");
  footer.className = "device-footer";
  const taskLine = document.createElement("span");
  taskLine.id = "taskstate";
  taskLine.className = "task-line";
  taskLine.textContent = "空闲";
  const taskMeter = document.createElement("span");
  taskMeter.id = "task-meter";
  taskMeter.className = "task-meter";
  taskMeter.hidden = true;
  const taskTexts = document.createElement("div");
  taskTexts.className = "task-texts";
  taskTexts.setAttribute("aria-live", "polite");
  taskTexts.append(taskLine, taskMeter);
  const stop = button("停止任务", { id: "stop" }, "button button--small button--danger");
  footer.append(taskTexts, stop);
  body.append(toolbar, wrap, footer);

  const rowByKey = new Map<string, HTMLTableRowElement>();
  const s = deps.state;

  function makeRow(key: string): HTMLTableRowElement {
    const tr = document.createElement("tr");
    tr.dataset.key = key;
    tr.tabIndex = 0;
    const tickCell = document.createElement("td");
    tickCell.className = "tick-cell";
    const tick = document.createElement("input");
    tick.type = "checkbox";
    tick.dataset.tick = key;
    tickCell.append(tick);
    tr.append(tickCell);
    for (let i = 0; i < kColumns.length; i++) tr.insertCell();
    const status = tr.cells[8]!;
    status.className = "status-cell";
    status.innerHTML =
      '<span class="status-line"><span class="status-icon" aria-hidden="true"></span><span class="status-text"></span></span>' +
      '<progress max="100" hidden></progress><span class="status-meter" hidden></span>';
    return tr;
  }

  function fillRow(tr: HTMLTableRowElement, key: string, entry: DeviceEntry): void {
    const d = entry.device;
    const tick = tr.cells[0]!.firstElementChild as HTMLInputElement;
    tick.checked = s.selected.has(key);
    tick.disabled = s.busy;
    tick.title = `勾选设备 ${hexByte(d.Address)} 用于升级`;
    const texts = [hexByte(d.Address), hexByte(d.Kind), d.Name || "—", d.Area || "—", d.Boot, d.App, d.GUID || "—"];
    texts.forEach((t, i) => (tr.cells[i + 1]!.textContent = String(t)));
    const status = tr.cells[8]!;
    status.dataset.outcome = entry.outcome ?? "";
    const text = status.querySelector<HTMLElement>(".status-text")!;
    text.textContent = entry.status || "—";
    text.title = entry.status;
    const bar = status.querySelector<HTMLProgressElement>("progress")!;
    bar.hidden = !(entry.progress >= 0);
    if (entry.progress >= 0) bar.value = Math.min(100, entry.progress);
    const meter = status.querySelector<HTMLElement>(".status-meter")!;
    meter.textContent = deps.meter(key);
    meter.hidden = meter.textContent === "";
    const current = key === s.currentDevice;
    tr.classList.toggle("is-current", current);
    tr.setAttribute("aria-selected", String(current));
  }

  function renderRows(): void {
    for (const [key, tr] of rowByKey) if (!s.devices.has(key)) (tr.remove(), rowByKey.delete(key));
    if (s.devices.size === 0) {
      tbody.replaceChildren(empty);
      return;
    }
    empty.remove();
    let previous: HTMLTableRowElement | null = null;
    for (const [key, entry] of s.devices) {
      let tr = rowByKey.get(key);
      if (!tr) rowByKey.set(key, (tr = makeRow(key)));
      fillRow(tr, key, entry);
      const expectedPlace: Element | null = previous ? previous.nextElementSibling : tbody.firstElementChild;
      if (expectedPlace !== tr) (previous ? previous.after(tr) : tbody.prepend(tr));
      previous = tr;
    }
  }

  function renderSelection(): void {
    const n = s.devices.size;
    selection.textContent = n === 0 ? "尚未发现设备" : `已发现 ${n} 台 · 已勾选 ${s.selected.size} 台用于升级`;
    all.checked = n > 0 && s.selected.size === n;
    all.indeterminate = s.selected.size > 0 && s.selected.size < n;
    all.disabled = n === 0 || s.busy;
  }

  function chooseRow(tr: HTMLTableRowElement | null): void {
    if (!tr || !tr.dataset.key || s.hostBusy) return;
    deps.choose(tr.dataset.key);
  }

  // One listener per kind of event on the card.
  root.addEventListener("change", (e) => {
    const target = e.target as HTMLInputElement;
    if (target === all) {
      s.selected.clear();
      if (all.checked) for (const key of s.devices.keys()) s.selected.add(key);
    } else if (target.dataset.tick) {
      if (target.checked) s.selected.add(target.dataset.tick);
      else s.selected.delete(target.dataset.tick);
    } else return;
    deps.ticksChanged();
  });
  root.addEventListener("click", (e) => {
    const target = e.target as Element;
    if (target.closest("button") === stop) return deps.stop();
    if (target.closest("input, button, .tick-cell")) return;
    chooseRow(target.closest<HTMLTableRowElement>("tbody tr"));
  });
  tbody.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    const tr = e.target as HTMLElement;
    if (tr.tagName !== "TR") return;
    e.preventDefault();
    chooseRow(tr as HTMLTableRowElement);
  });

  return {
    element: root,
    setTaskLine(text, outcome = "") {
      taskLine.textContent = text;
      taskLine.title = text;
      taskLine.dataset.outcome = outcome;
    },
    setTaskMeter(text) {
      taskMeter.textContent = text;
      taskMeter.hidden = text === "";
    },
    render(state) {
      renderRows();
      renderSelection();
      for (const b of taskButtons) renderTaskButton(b, state);
      stop.hidden = !(state.busy && !kSearchActions.has(state.activeAction));
      stop.disabled = state.stopping;
    },
  };
}
