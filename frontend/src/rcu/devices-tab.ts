// The devices tab: reading a host's bus devices and their details, the table grouped by port,
// and the selected device's record.

import { element } from "../dom";
import { button } from "../serial/card";
import type { RcuPanel, RcuTabContext } from "./context";
import { deviceCells, deviceRows } from "./devices";
import { hostDevices } from "./state";

const kColumns = ["端口", "设备类型", "地址", "在线状态", "成功率", "软件版本"];

export function mountDevicesTab(el: HTMLElement, tab: RcuTabContext): RcuPanel {
  const s = tab.state;
  const readButton = button("读取设备", { id: "rcu-read-devices" }, "button button--small button--primary");
  const detailButton = button("查询选中详情", { id: "rcu-detail" }, "button button--small");
  const detailsButton = button("查询全部详情", { id: "rcu-details" }, "button button--small");
  const rowsBody = element("tbody", { id: "rcu-device-rows" });
  const detail = element("pre", { id: "rcu-device-detail", className: "rcu-device-detail", text: "选择设备查看详情。" });
  el.append(
    element("div", { className: "rcu-toolbar" }, readButton, detailButton, detailsButton),
    element(
      "div",
      { className: "rcu-devices-body" },
      element(
        "div",
        { className: "table-wrap rcu-device-wrap" },
        element(
          "table",
          { className: "device-table rcu-device-table" },
          element("thead", {}, element("tr", {}, ...kColumns.map((c) => element("th", { text: c })))),
          rowsBody,
        ),
      ),
      detail,
    ),
  );

  function devices() {
    return hostDevices(s, s.hostID);
  }

  function start(call: (hostID: string) => Promise<unknown>): void {
    const hostID = s.hostID;
    void tab.run(() => tab.startTask(() => call(hostID)));
  }

  readButton.addEventListener("click", () => start((id) => tab.page.app.RCUDevices(id)));
  detailButton.addEventListener("click", () => {
    const d = devices().get(s.selectedDevice);
    if (d) start((id) => tab.page.app.RCUDetails(id, [{ Type: d.Type, Address: d.Address }]));
  });
  detailsButton.addEventListener("click", () =>
    start((id) => tab.page.app.RCUDetails(id, [...devices().values()].map((d) => ({ Type: d.Type, Address: d.Address })))),
  );
  function choose(e: Event): void {
    const row = (e.target as Element).closest<HTMLElement>("tr[data-device]");
    if (!row) return;
    s.selectedDevice = row.dataset.device!;
    tab.changed();
  }
  rowsBody.addEventListener("click", choose);
  rowsBody.addEventListener("keydown", (e) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault();
    choose(e);
  });

  function render(): void {
    const map = devices();
    const open = s.opened && !tab.busy();
    readButton.disabled = !(open && s.hostID !== "");
    detailButton.disabled = !(open && map.has(s.selectedDevice));
    detailsButton.disabled = !(open && map.size > 0);
    // The focused row keeps the focus across the redraw.
    const focused = (document.activeElement as HTMLElement | null)?.closest?.<HTMLElement>("tr[data-device]")?.dataset.device;
    if (map.size === 0) {
      rowsBody.replaceChildren(
        element("tr", { className: "empty-row" }, element("td", { text: "点击“读取设备”获取当前 RCU 的下挂设备。", attrs: { colspan: "6" } })),
      );
    } else {
      rowsBody.replaceChildren(
        ...deviceRows(map.values()).map((r) => {
          if (r.kind === "group") {
            return element("tr", { className: "rcu-group-row" }, element("td", { text: r.name, attrs: { colspan: "6" } }));
          }
          const row = element("tr", { attrs: { "data-device": r.key, tabindex: "0" } }, ...deviceCells(r.device).map((c) => element("td", { text: c, title: c })));
          row.classList.toggle("is-current", r.key === s.selectedDevice);
          return row;
        }),
      );
    }
    if (focused) [...rowsBody.querySelectorAll<HTMLElement>("tr[data-device]")].find((r) => r.dataset.device === focused)?.focus();
    const selected = map.get(s.selectedDevice);
    detail.textContent = selected ? JSON.stringify(selected, null, 2) : "选择设备查看详情。";
  }

  return { render };
}
