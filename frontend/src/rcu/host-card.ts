// Card "02" "RCU 主机": the filter, "立即搜索", the count line and the host table. Only the rows
// in and near the view are drawn (a hotel network lists thousands of hosts); spacer rows stand
// for the others, all rows having one fixed height.

import type { RCUHost } from "../backend-api";
import { element } from "../dom";
import { button, card } from "../serial/card";
import { hostCells, hostCount, hostRows } from "./hosts";

export const kHostRowPx = 30;
const kOverscanRows = 10;
const kColumns = ["状态", "房间", "IP", "APP 版本", "协议", "端口", "MAC"];

export interface HostCardDeps {
  /** A row was clicked (or chosen with Enter). */
  choose(hostID: string): void;
  toggle(): void;
  search(): void;
}

export interface HostCard {
  element: HTMLElement;
  searchButton: HTMLButtonElement;
  toggleButton: HTMLButtonElement;
  /** Draws the list with the selected host marked; `searched` once a host list has arrived. */
  render(hosts: readonly RCUHost[], selectedID: string, opened: boolean, searched: boolean): void;
  setCollapsed(collapsed: boolean): void;
}

export function buildHostCard(deps: HostCardDeps): HostCard {
  const { root, head, body } = card("rcu-host-card", "02", "RCU 主机", "");
  root.classList.add("rcu-card");
  const count = element("span", { id: "rcu-host-count", className: "rcu-host-count", text: "尚未搜索" });
  const toggleButton = button("收起", { id: "rcu-toggle-hosts", "aria-expanded": "true" }, "collapse-button");
  head.append(count, toggleButton);
  const filter = element("input", {
    id: "rcu-host-filter",
    attrs: { type: "search", placeholder: "筛选房间 / IP / MAC…", autocomplete: "off", spellcheck: "false" },
  });
  const searchButton = button("立即搜索", { id: "rcu-search" }, "button button--small");
  const rowsBody = element("tbody", { id: "rcu-host-rows" });
  const table = element(
    "table",
    { className: "device-table rcu-host-table" },
    element("thead", {}, element("tr", {}, ...kColumns.map((c) => element("th", { text: c })))),
    rowsBody,
  );
  const wrap = element("div", { className: "table-wrap rcu-host-wrap" }, table);
  body.append(element("div", { className: "rcu-toolbar" }, filter, searchButton), wrap);

  let shown: RCUHost[] = [];
  let selected = "";
  let emptyText = "";
  let lastArgs: Parameters<HostCard["render"]> | null = null;
  // The sorted rows are kept until the list or the filter changes: most renders only move the mark.
  let rowsOf: { hosts: readonly RCUHost[]; filter: string } | null = null;

  // The rows drawn last, as "first:last"; nothing is drawn again while they and the list stay.
  let drawnRange = "";

  function drawRows(listChanged: boolean): void {
    if (shown.length === 0) {
      drawnRange = "";
      rowsBody.replaceChildren(element("tr", { className: "empty-row" }, element("td", { text: emptyText, attrs: { colspan: "7" } })));
      return;
    }
    const view = Math.max(wrap.clientHeight, 600);
    // The range moves in steps of half the overscan, so that most scroll events need no new rows.
    const step = kOverscanRows / 2;
    // A shorter list than the one scrolled leaves the view at its end.
    const scroll = Math.min(wrap.scrollTop, Math.max(0, shown.length * kHostRowPx - wrap.clientHeight));
    const top = Math.floor(scroll / kHostRowPx / step) * step;
    const first = Math.max(0, top - kOverscanRows);
    const last = Math.min(shown.length, top + Math.ceil(view / kHostRowPx) + kOverscanRows + step);
    const range = `${first}:${last}`;
    if (!listChanged && range === drawnRange) return;
    drawnRange = range;
    const rows: HTMLElement[] = [];
    if (first > 0) rows.push(spacer(first * kHostRowPx));
    for (let i = first; i < last; i++) rows.push(hostRow(shown[i]!, shown[i]!.ID === selected));
    if (last < shown.length) rows.push(spacer((shown.length - last) * kHostRowPx));
    // The focused row keeps the focus across the redraw.
    const focused = (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>("tr[data-host]")?.dataset.host;
    rowsBody.replaceChildren(...rows);
    if (focused) [...rowsBody.querySelectorAll<HTMLElement>("tr[data-host]")].find((r) => r.dataset.host === focused)?.focus({ preventScroll: true });
  }

  function render(hosts: readonly RCUHost[], selectedID: string, opened: boolean, searched: boolean): void {
    lastArgs = [hosts, selectedID, opened, searched];
    let changed = selected !== selectedID;
    if (rowsOf?.hosts !== hosts || rowsOf.filter !== filter.value) {
      shown = hostRows(hosts, filter.value);
      rowsOf = { hosts, filter: filter.value };
      changed = true;
    }
    selected = selectedID;
    const empty = opened ? "等待搜索回复…" : "打开网络后自动搜索 RCU 主机";
    if (empty !== emptyText || shown.length === 0) changed = true;
    emptyText = empty;
    if (searched) count.textContent = hostCount(hosts);
    drawRows(changed);
  }

  wrap.addEventListener("scroll", () => drawRows(false), { passive: true });
  filter.addEventListener("input", () => {
    if (lastArgs) render(...lastArgs);
  });
  searchButton.addEventListener("click", () => deps.search());
  toggleButton.addEventListener("click", () => deps.toggle());
  rowsBody.addEventListener("click", (e) => {
    const row = (e.target as Element).closest<HTMLElement>("tr[data-host]");
    if (row) deps.choose(row.dataset.host!);
  });
  rowsBody.addEventListener("keydown", (e) => {
    const row = (e.target as Element).closest<HTMLElement>("tr[data-host]");
    if (row && (e.key === "Enter" || e.key === " ")) {
      e.preventDefault();
      deps.choose(row.dataset.host!);
    }
  });

  return {
    element: root,
    searchButton,
    toggleButton,
    render,
    setCollapsed(collapsed) {
      root.classList.toggle("is-collapsed", collapsed);
      toggleButton.textContent = collapsed ? "展开" : "收起";
      toggleButton.setAttribute("aria-expanded", String(!collapsed));
    },
  };
}

function spacer(px: number): HTMLElement {
  return element("tr", { className: "rcu-spacer", attrs: { "aria-hidden": "true", style: `height:${px}px` } });
}

function hostRow(h: RCUHost, isSelected: boolean): HTMLElement {
  const row = element(
    "tr",
    { attrs: { "data-host": h.ID, tabindex: "0", "aria-selected": String(isSelected) } },
    ...hostCells(h).map((c) => element("td", { text: c, title: c })),
  );
  row.classList.toggle("is-current", isSelected);
  row.classList.toggle("is-offline", !h.Online);
  return row;
}
