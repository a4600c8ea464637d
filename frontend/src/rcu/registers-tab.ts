// The registers tab: the shared register tools on the selected host's cache, sending each
// operation as an RCU task (`RCURegisters`). The outcome arrives with "rcu-register-result",
// which the workspace takes into the cache; this tab then redraws the rows.

import type { RCUHost, SerialRegisterField } from "../backend-api";
import { errorText } from "../errors";
import { registerFields } from "../panels/register-fields";
import { hex } from "../panels/register-rules";
import { mountRegisterTools, type RegisterOperation } from "../panels/register-tools";
import type { RcuPanel, RcuTabContext } from "./context";
import { registerCache, type RcuRegisterCache } from "./state";

const kNote = "修改先读取后写入，写入后自动回读核对。修改 IP、端口或项目编码后，当前通信可能中断，需重新搜索。";

/** "IP / MAC" of a host, as the questions name it. */
function hostLine(h: RCUHost): string {
  return `${h.IP} / ${h.MAC || "未提供"}`;
}

function runningStatus(op: RegisterOperation): string {
  if (op.Action === "restart-network") return "正在请求重启网络…";
  if (op.Action === "write-register" || op.Action === "write-register-fields") return "正在写入并回读核对…";
  return "正在读取…";
}

export function mountRegistersTab(el: HTMLElement, tab: RcuTabContext): RcuPanel {
  const s = tab.state;
  let fields: SerialRegisterField[] = [];
  const host = () => tab.selectedHost();
  const cache = (): RcuRegisterCache | null => {
    const h = host();
    return h ? registerCache(s, h.ID) : null;
  };
  const ready = () => s.opened && host()?.Online === true && !tab.busy();

  async function send(op: RegisterOperation): Promise<void> {
    const h = host();
    if (!h || !ready()) return;
    const c = registerCache(s, h.ID);
    c.status = runningStatus(op);
    tab.changed();
    try {
      await tab.startTask(() => tab.page.app.RCURegisters({ HostID: h.ID, ...op }));
    } catch (err) {
      c.status = errorText(err);
      tab.changed();
      throw err;
    }
  }

  const tools = mountRegisterTools({
    ids: {
      group: "rcu-register-group",
      selectAll: "rcu-register-select-all",
      readSelected: "rcu-register-read-selected",
      read: "rcu-register-read",
      readAll: "rcu-register-read-all",
      write: "rcu-register-write",
      reset: "rcu-register-reset",
      restart: "rcu-network-restart",
      reveal: "rcu-register-reveal",
      rows: "rcu-register-rows",
      status: "rcu-register-status",
      raw: "rcu-register-raw",
      offsets: "rcu-register-offsets",
      value: "rcu-register-value",
      rawRead: "rcu-register-raw-read",
      rawWrite: "rcu-register-raw-write",
      rawRows: "rcu-register-raw-rows",
    },
    raw: {
      offsetsPlaceholder: "例如 0000 0004",
      valuePlaceholder: "32 位十六进制",
      readLabel: "读取地址",
      writeLabel: "写入单个地址",
      help: "",
      headers: ["偏移", "32 位值 · HEX", "原始字节"],
      maxOffsets: 35,
      offsetsError: "请输入 1～35 个十六进制偏移，范围 0000～0FFC",
      writeError: "写入需要一个偏移和一个 32 位十六进制值",
    },
    note: kNote,
    clearRawOnGroupChange: true,
    fields: () => fields,
    state: cache,
    target: () => s.hostID,
    ready,
    status: () => (host() ? cache()!.status : "选择主机后读取寄存器。"),
    rawResults: () => cache()?.registers ?? [],
    questions: {
      writeFields: (list) => ["写入所选 RCU 的配置？", `${hostLine(host()!)}，共 ${list.length} 项修改。写入后将回读核对，修改网络参数可能中断连接。`],
      restart: (anyEdits) => [
        "确认重启主机网络？",
        `${hostLine(host()!)}，网络通信将短暂中断，可能需要重新搜索主机。${anyEdits ? "未写入的配置修改不会随本操作提交。" : ""}`,
      ],
      rawWrite: (offset) => ["写入主机寄存器？", `${hostLine(host()!)}，偏移 0x${hex(offset, 4)}。写入后自动回读核对。`],
    },
    // The network question never shows the value; a credential value also leaves its field.
    showsRawValue: () => false,
    confirm: tab.page.confirm,
    run: tab.run,
    warn: (text) => tab.page.banner.show(text, "warning"),
    send,
    anyEdits: () => Object.keys(cache()?.edits ?? {}).length > 0,
  });
  el.replaceChildren(tools.element);

  // What the rows were last drawn from: a new host or a new cache (dropped on opening) redraws.
  let drawnHost = "";
  let drawnCache: RcuRegisterCache | null = null;
  function render(): void {
    const c = host() ? cache() : null;
    if (s.hostID !== drawnHost) {
      drawnHost = s.hostID;
      drawnCache = c;
      tools.targetChanged();
    } else if (c !== drawnCache) {
      drawnCache = c;
      tools.redraw();
    } else tools.render();
  }

  tab.page.on("rcu-register-result", (hostID) => {
    if (hostID === s.hostID) tools.redraw();
  });
  void tab.run(async () => {
    fields = await registerFields(tab.page.app);
    tools.setFields();
  });
  return { render, shown: render };
}
