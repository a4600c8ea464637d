// The information tab: the selected host's address, protocol and the items it reports.

import { element } from "../dom";
import type { RcuPanel, RcuTabContext } from "./context";
import { kMissing } from "./hosts";

/** The host's information items, in the order shown. */
const kInfoItems = [
  "设备类型",
  "APP 版本",
  "Launcher 版本",
  "项目编码",
  "房号",
  "房型",
  "配置版本",
  "酒店名称",
  "控制器型号",
  "MCU 型号",
  "配置 IP",
  "IP 类型",
  "服务器 IP",
  "服务器端口",
  "子网掩码",
  "网关",
  "DNS",
  "房态",
  "房间备注",
  "房型备注",
  "房间说明",
  "季节",
];

export function mountInfoTab(el: HTMLElement, tab: RcuTabContext): RcuPanel {
  const grid = element("dl", { id: "rcu-info-fields", className: "rcu-info-fields" });
  el.append(grid);
  // Drawn again only for another host record (each host list brings new ones).
  let drawn: object | null = null;
  return {
    render() {
      const h = tab.selectedHost();
      if ((h ?? grid) === drawn) return;
      drawn = h ?? grid;
      if (!h) {
        grid.replaceChildren(element("p", { className: "rcu-empty", text: "选择主机后查看版本、房间和网络信息。" }));
        return;
      }
      const pairs: [string, string | undefined][] = [
        ["通信 IP", h.IP],
        ["MAC", h.MAC],
        ["协议版本", h.Protocol],
        ["通信端口", String(h.Port)],
        ...kInfoItems.map((name): [string, string | undefined] => [name, h.Info?.[name]]),
      ];
      grid.replaceChildren(
        ...pairs.map(([name, value]) => {
          const text = value === undefined || value === "" ? kMissing : value;
          return element("div", { className: "rcu-info-item" }, element("dt", { text: name }), element("dd", { text, title: text }));
        }),
      );
    },
  };
}
