import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RCUHost } from "../src/backend-api";
import { mountRcuWorkspace } from "../src/rcu-workspace";
import type { SettingsDoc } from "../src/settings";
import { deferred, loadPage, scriptedPage, type Handler } from "./fakes";

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

function host(ID: string, IP: string, extra: Partial<RCUHost> = {}): RCUHost {
  return { ID, IP, MAC: ID, Protocol: "AA55", Project: 0, Port: 3341, Online: true, Missed: 0, Info: {}, ...extra };
}

/** The RCU workspace on the page's own markup, with a scripted backend. */
function setup(saved: SettingsDoc = {}, handlers: Record<string, Handler> = {}) {
  const page = scriptedPage(saved, {
    RCUAdapters: () => [
      { Name: "自动", IP: "0.0.0.0" },
      { Name: "lo", IP: "127.0.0.1" },
    ],
    ...handlers,
  });
  const ws = mountRcuWorkspace(page.ctx);
  page.frame.showWorkspace("network", false);
  return { ws, ...page };
}

const tick = (ms = 200) => vi.advanceTimersByTimeAsync(ms);
const hostRows = () => [...document.querySelectorAll<HTMLElement>("#rcu-host-rows tr[data-host]")];

async function exported(h: ReturnType<typeof setup>): Promise<string[]> {
  $("rcu-wire-export").click();
  await tick();
  return String(h.called("RCUExportCommunication").at(-1)!.args[0]).split("\r\n");
}

beforeEach(() => {
  vi.useFakeTimers();
  loadPage();
});
afterEach(() => vi.useRealTimers());

describe("RCU workspace", () => {
  it("opens the network with the typed settings, saving them first", async () => {
    const h = setup({ network: { config: { LocalIP: "127.0.0.1", TargetIP: "127.0.0.9", Project: "0x1a2b" } } });
    await tick();
    expect($<HTMLSelectElement>("rcu-ip").value).toBe("127.0.0.1");
    $("rcu-connect").click();
    await tick();
    expect(h.called("RCUOpen")[0]!.args[0]).toMatchObject({ LocalIP: "127.0.0.1", TargetIP: "127.0.0.9", Project: 0x1a2b, Timeout: 500, Retry: 3 });
    expect(JSON.parse(h.writes[0]!).network.config.Project).toBe("0x1a2b");
    expect($("rcu-connect").textContent).toBe("打开网络"); // opened changes only with the event
    h.emit("rcu-connection", true);
    expect($("rcu-connect").textContent).toBe("关闭网络");
    expect($<HTMLInputElement>("rcu-project").disabled).toBe(true);
    expect($("rcu-status").textContent).toBe("网络已打开");
    $("rcu-connect").click();
    await tick();
    expect(h.called("RCUClose")).toHaveLength(1);
  });

  it("refuses a bad project code next to nothing sent, in the banner and the pane", async () => {
    const h = setup();
    $<HTMLInputElement>("rcu-project").value = "12345";
    $("rcu-connect").click();
    await tick();
    expect(h.called("RCUOpen")).toHaveLength(0);
    expect($("banner").textContent).toBe("项目编码须为 0000～FFFF 的十六进制数");
    expect((await exported(h)).at(-1)).toMatch(/^\d\d:\d\d:\d\d \[ERROR\] 项目编码须为 0000～FFFF 的十六进制数$/);
    expect($<HTMLButtonElement>("rcu-connect").disabled).toBe(false);
  });

  it("selects hosts as lists arrive and refuses a switch during a task", async () => {
    const h = setup({}, { RCUDevices: () => null });
    h.emit("rcu-connection", true);
    h.emit("rcu-hosts", [host("b", "10.0.0.10"), host("a", "10.0.0.9", { Info: { 房号: "8101" } })]);
    expect(hostRows().map((r) => r.dataset.host)).toEqual(["a", "b"]);
    expect(h.ws.state.hostID).toBe("b"); // first of the received list
    expect($("rcu-host-count").textContent).toBe("2 台 · 在线 2 台");
    hostRows()[0]!.click();
    expect(h.ws.state.hostID).toBe("a");
    expect($("rcu-target").textContent).toBe("当前主机：8101 / 10.0.0.9");
    expect($("rcu-info-fields").textContent).toContain("10.0.0.9");

    $("rcu-tabbutton-devices").click();
    $("rcu-read-devices").click();
    await tick();
    expect(h.called("RCUDevices")[0]!.args).toEqual(["a"]);
    expect($("rcu-task").textContent).toBe("任务运行中");
    expect($("rcu-status").textContent).toBe("网络任务中");
    hostRows()[1]!.click();
    expect(h.ws.state.hostID).toBe("a");
    expect($("banner").textContent).toBe("请先结束当前 RCU 网络任务再切换主机");
    // The selected host drops out during the task: kept until the task ends.
    h.emit("rcu-hosts", [host("b", "10.0.0.10")]);
    expect(h.ws.state.hostID).toBe("a");
    h.emit("rcu-finished", "设备读取完成");
    expect($("rcu-task").textContent).toBe("设备读取完成");
    expect($("rcu-stop").hidden).toBe(true);
    h.emit("rcu-hosts", [host("b", "10.0.0.10")]);
    expect(h.ws.state.hostID).toBe("b");
  });

  it("chooses hosts and devices with the keyboard, the focus staying on the row", () => {
    const h = setup();
    h.emit("rcu-connection", true);
    h.emit("rcu-hosts", [host("b", "10.0.0.10"), host("a", "10.0.0.9")]);
    const enter = (el: HTMLElement) => el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    hostRows()[0]!.focus();
    enter(hostRows()[0]!);
    expect(h.ws.state.hostID).toBe("a");
    expect((document.activeElement as HTMLElement).dataset.host).toBe("a");

    $("rcu-tabbutton-devices").click();
    h.emit("rcu-devices", "a", [{ Type: 16, Address: 1, Name: "", Detail: null, Error: "" }], 1);
    const row = document.querySelector<HTMLElement>("#rcu-device-rows tr[data-device]")!;
    row.focus();
    enter(row);
    expect(h.ws.state.selectedDevice).toBe("16:1");
    expect((document.activeElement as HTMLElement).dataset.device).toBe("16:1");
  });

  it("shows the empty host table texts", () => {
    const h = setup();
    expect($("rcu-host-rows").textContent).toBe("打开网络后自动搜索 RCU 主机");
    expect($("rcu-host-count").textContent).toBe("尚未搜索");
    h.emit("rcu-connection", true);
    expect($("rcu-host-rows").textContent).toBe("等待搜索回复…");
  });

  it("reports a task that did not start and stops a running one", async () => {
    const start = deferred<null>();
    let fail = true;
    const h = setup({}, {
      RCUDevices: () => {
        if (fail) throw new Error("主机不在线");
        return start.promise;
      },
      RCUStop: () => null,
    });
    h.emit("rcu-connection", true);
    h.emit("rcu-hosts", [host("a", "10.0.0.9")]);
    $("rcu-tabbutton-devices").click();
    $("rcu-read-devices").click();
    await tick();
    expect($("rcu-task").textContent).toBe("任务未启动");
    expect($("banner").textContent).toBe("主机不在线");
    expect(h.ws.state.busy).toBe(false);

    fail = false;
    $("rcu-read-devices").click();
    await tick();
    expect($<HTMLButtonElement>("rcu-read-devices").disabled).toBe(true); // a start in flight
    expect($<HTMLButtonElement>("rcu-refresh-adapters").disabled).toBe(true);
    $("rcu-read-devices").click();
    start.resolve(null);
    await tick();
    expect(h.called("RCUDevices")).toHaveLength(2);
    expect($("rcu-stop").hidden).toBe(false);
    expect($<HTMLButtonElement>("rcu-refresh-adapters").disabled).toBe(true); // while the task runs
    $("rcu-stop").click();
    await tick();
    expect($("rcu-stop").textContent).toBe("正在停止…");
    expect($<HTMLButtonElement>("rcu-stop").disabled).toBe(true);
    expect(h.called("RCUStop")).toHaveLength(1);
  });

  it("stores devices and details per host and enables the detail queries", async () => {
    const h = setup({}, { RCUDetails: () => null });
    h.emit("rcu-connection", true);
    h.emit("rcu-hosts", [host("a", "10.0.0.9")]);
    $("rcu-tabbutton-devices").click();
    expect($<HTMLButtonElement>("rcu-details").disabled).toBe(true);
    h.emit("rcu-devices", "a", [{ Type: 16, Address: 1, Name: "继电器", Detail: null, Error: "" }], 3);
    expect($("rcu-task").textContent).toBe("设备 1 / 3");
    expect($<HTMLButtonElement>("rcu-detail").disabled).toBe(true);
    document.querySelector<HTMLElement>("#rcu-device-rows tr[data-device='16:1']")!.click();
    expect($<HTMLButtonElement>("rcu-detail").disabled).toBe(false);
    h.emit("rcu-detail", "a", { Type: 16, Address: 1, Name: "继电器", Detail: { rs485_port: 3, sw_version: "V2" }, Error: "" });
    expect($("rcu-device-detail").textContent).toContain('"sw_version": "V2"');
    $("rcu-details").click();
    await tick();
    expect(h.called("RCUDetails")[0]!.args).toEqual(["a", [{ Type: 16, Address: 1 }]]);
  });

  it("keeps register caches until the network is opened again", () => {
    const h = setup();
    h.emit("rcu-register-result", "a", { Message: "", Models: { Module: "", Board: "" }, MAC: "", DebugMask: 0, Registers: null, FieldValues: { ip: "10.0.0.9" } }, "");
    const cache = h.ws.state.registerCaches.get("a")!;
    expect(cache.status).toBe("操作结果未确认");
    expect(cache.values).toEqual({ ip: "10.0.0.9" });
    h.emit("rcu-register-result", "a", null, "主机无应答");
    expect(cache.status).toBe("主机无应答");
    h.emit("rcu-connection", true);
    expect(h.ws.state.registerCaches.size).toBe(0);
  });

  it("restores and saves its settings record, keeping members of other modules", async () => {
    const h = setup({
      network: { tab: "devices", topHeight: 9000, hostsCollapsed: true, showTX: true, autoSave: false, direct: { AdapterID: "x" } },
    });
    expect(h.ws.state.tab).toBe("devices");
    expect(h.ws.state.topHeight).toBe(5000);
    expect($("rcu-toggle-hosts").textContent).toBe("展开");
    expect($<HTMLInputElement>("rcu-show-tx").checked).toBe(true);
    $("rcu-tabbutton-log").click();
    await tick(300);
    const network = JSON.parse(h.writes.at(-1)!).network;
    expect(network).toMatchObject({ tab: "log", hostsCollapsed: true, showTX: true, autoSave: false, direct: { AdapterID: "x" }, workspace: "network" });
  });
});

describe("RCU height splitter", () => {
  const key = (k: string) => $("rcu-height-splitter").dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
  const rows = () => document.querySelector<HTMLElement>(".rcu-column")!.style.gridTemplateRows;

  // jsdom lays nothing out: the available height is the window's (768) less 64 = 704.
  it("moves by keys and a double click, the controls tab by its own height, and saves", async () => {
    const h = setup({ network: { topHeight: 300 } });
    expect(rows()).toBe("300px 12px minmax(300px, 1fr)");
    key("ArrowDown");
    expect(h.ws.state.topHeight).toBe(310);
    key("ArrowUp");
    key("ArrowUp");
    expect(rows()).toBe("290px 12px minmax(300px, 1fr)");
    $("rcu-height-splitter").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect(rows()).toBe("353px 12px minmax(300px, 1fr)");
    await tick(300);
    expect(JSON.parse(h.writes.at(-1)!).network.topHeight).toBe(353);

    $("rcu-tabbutton-controls").click();
    expect(rows()).toBe("180px 12px minmax(300px, 1fr)"); // A < 750: at most 180
    key("ArrowDown");
    expect(h.ws.state.controlTopHeight).toBe(190);
    expect(h.ws.state.topHeight).toBe(353);
    $("rcu-tabbutton-info").click();
    expect(rows()).toBe("353px 12px minmax(300px, 1fr)");
    $("rcu-toggle-hosts").click();
    expect(rows()).toBe("54px 12px minmax(300px, 1fr)");
    expect($("rcu-height-splitter").hidden).toBe(true);
  });
});

describe("RCU communication pane", () => {
  it("shows errors always, hex only when asked, and filters ignoring case", async () => {
    const h = setup();
    for (const [Kind, Text] of [
      ["info", "搜索主机"],
      ["tx", "AA 55 01"],
      ["rx", "AA 55 81"],
      ["error", "超时"],
    ]) {
      h.emit("rcu-log", { Kind, Text, Time: "10:00:00.000" });
    }
    expect(await exported(h)).toEqual(["10:00:00.000 [INFO] 搜索主机", "10:00:00.000 [ERROR] 超时"]);
    $<HTMLInputElement>("rcu-show-tx").click();
    $<HTMLInputElement>("rcu-show-flow").click();
    expect(await exported(h)).toEqual(["10:00:00.000 [TX] AA 55 01", "10:00:00.000 [ERROR] 超时"]);
    const filter = $<HTMLInputElement>("rcu-wire-filter");
    filter.value = "aa 55";
    filter.dispatchEvent(new Event("input"));
    expect(await exported(h)).toEqual(["10:00:00.000 [TX] AA 55 01"]);
  });

  it("draws the newest 500 lines; a paused view keeps its window as entries arrive", async () => {
    const h = setup();
    for (let i = 0; i < 600; i++) h.emit("rcu-log", { Kind: "info", Text: `line ${i}`, Time: "t" });
    await tick(150);
    const rows = () => [...document.querySelectorAll("#rcu-wire .rcu-wire-row")].map((r) => r.textContent);
    expect(rows()).toHaveLength(500);
    expect(rows()[0]).toBe("t [INFO] line 100");
    expect(rows().at(-1)).toBe("t [INFO] line 599");
    expect($("rcu-wire-retention").textContent).toMatch(/^0\.\d\/20 MB · 600 条$/);

    $("rcu-pause").click();
    expect($("rcu-pause").textContent).toBe("回到最新");
    h.emit("rcu-log", { Kind: "info", Text: "line 600", Time: "t" });
    h.emit("rcu-log", { Kind: "tx", Text: "hidden", Time: "t" });
    await tick(150);
    expect(h.ws.state.wireOffset).toBe(1);
    $("rcu-pause").click();
    expect(h.ws.state.wireOffset).toBe(0);
    expect(rows().at(-1)).toBe("t [INFO] line 600");
  });
});
