import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mountSerialWorkspace, type SerialWorkspace } from "../src/serial-workspace";
import type { SettingsDoc } from "../src/settings";
import { loadPage, scriptedPage, type Handler } from "./fakes";

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const task = (action: string) => document.querySelector<HTMLButtonElement>(`button[data-task='${action}']`)!;
const device = (Address: number, Kind: number, Boot = 1, GUID = `G${Address}`) => ({
  Address,
  Kind,
  Boot,
  App: 1,
  Name: "",
  Area: "APP",
  GUID,
});

/** The serial workspace on the page's own markup, with a scripted backend. */
function setup(saved: SettingsDoc = {}, handlers: Record<string, Handler> = {}) {
  const page = scriptedPage({ network: { workspace: "burning" }, ...saved }, {
    Ports: () => [],
    LocalIPs: () => ["0.0.0.0", "127.0.0.1"],
    Profiles: () => ({ Version: 1, Profiles: [{ DeviceType: 26, Name: "RCU", DataLength: 1024, BlockLength: 4096, Protocol: "VXA_Bootloader" }] }),
    SessionLogInfo: () => "完整会话日志：/x/logs/a.jsonl（保存全部原始 TX/RX 与流程；窗口滚动移除不影响此文件）",
    Preview: (path: string) => ({ Path: path, Start: 0x800, End: 0x1000, Size: 2048, Checksum: "0000ABCD", Version: "V", Modified: "m", MD5: "M", FileSize: 2000, LegacyVersion: 0 }),
    ...handlers,
  });
  const ws: SerialWorkspace = mountSerialWorkspace(page.ctx);
  page.frame.showWorkspace("burning", false);
  return { ws, ...page };
}

/** Lets the page's promises and timers (flushes, tails, debounces) run. */
const tick = (ms = 200) => vi.advanceTimersByTimeAsync(ms);

/** The log's lines as "export" hands them to the backend (rows are not drawn without layout). */
async function exportedLines(h: ReturnType<typeof setup>): Promise<string[]> {
  $("export").click();
  await tick();
  return String(h.called("ExportLog").at(-1)!.args[0]).split("\r\n");
}

describe("serial workspace", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    loadPage();
  });
  afterEach(() => vi.useRealTimers());

  describe("start-up", () => {
    it.each([
      ["no port and nothing saved", [], {}, [["", "未检测到串口"]], ""],
      ["a saved port that is absent", [{ Name: "COM1", Description: "USB" }], { Port: "COM7" }, [["COM1", "COM1  USB"], ["COM7", "COM7（未连接）"]], "COM7"],
      ["a first start with one port", [{ Name: "/dev/ttyUSB0", Description: "CP2102" }], {}, [["/dev/ttyUSB0", "/dev/ttyUSB0  CP2102"]], "/dev/ttyUSB0"],
    ])("fills the port list: %s", async (_n, ports, values, options, selected) => {
      setup({ values }, { Ports: () => ports });
      await tick();
      const select = $<HTMLSelectElement>("Port");
      expect([...select.options].map((o) => [o.value, o.textContent])).toEqual(options);
      expect(select.value).toBe(selected);
    });

    it("restores saved values, keeps initial values elsewhere and refuses list values that are not offered", async () => {
      setup({ values: { LocalPort: 6000, From: " fe ", Channel: 3, Storage: "EEPROM", Timeout: "x" } });
      await tick();
      expect($<HTMLInputElement>("LocalPort").value).toBe("6000");
      expect($<HTMLInputElement>("From").value).toBe(" fe ");
      expect($<HTMLSelectElement>("Channel").value).toBe("1");
      expect($<HTMLSelectElement>("Storage").value).toBe("EEPROM");
      expect($<HTMLInputElement>("Interval").value).toBe("1500");
      expect($<HTMLInputElement>("CheckStart").value).toBe("3E4DDD");
    });

    it("takes over the link and the task that the backend already holds (a reload)", async () => {
      setup({}, {
        SerialState: () => ({ Connected: true, Mode: "serial", Port: "/dev/pts/3", AppBaud: 115200, LocalIP: "", LocalPort: 0, RemoteIP: "", RemotePort: 0, Task: "search", HostBusy: false }),
      });
      await tick();
      expect($("status").textContent).toBe("串口已连接");
      expect($("connect").textContent).toBe("关闭连接");
      expect($<HTMLSelectElement>("Port").value).toBe("/dev/pts/3");
      expect($<HTMLSelectElement>("Port").selectedOptions[0]!.textContent).toBe("/dev/pts/3（已连接）");
      expect($<HTMLInputElement>("AppBaud").value).toBe("115200");
      expect($("taskstate").textContent).toBe("任务运行中");
      expect(task("search").textContent).toBe("停止任务");
    });

    it.each([
      ["完整会话日志：/x/a.jsonl（…）", "info"],
      ["完整会话日志不可用：permission denied", "error"],
    ])("adds the session journal line %s as %s", async (line, kind) => {
      const h = setup({}, { SessionLogInfo: () => line });
      await tick();
      const [session] = await exportedLines(h);
      expect(session).toMatch(new RegExp(`^\\d\\d:\\d\\d:\\d\\d \\[${kind.toUpperCase()}\\] ${line}$`));
    });
  });

  describe("enabling rules", () => {
    it("locks the connection while connected and switches the connect button's text", async () => {
      const { emit } = setup();
      await tick();
      expect($("connect").textContent).toBe("打开连接");
      expect(task("search").disabled).toBe(true);
      emit("connection", true);
      expect($("connect").textContent).toBe("关闭连接");
      expect($("status").textContent).toBe("串口已连接");
      for (const id of ["Port", "AppBaud", "refresh-ports"]) expect($<HTMLInputElement>(id).disabled).toBe(true);
      expect(document.querySelector<HTMLButtonElement>("[data-mode='udp']")!.disabled).toBe(true);
      expect($<HTMLInputElement>("BootBaud").disabled).toBe(false);
      expect(task("search").disabled).toBe(false);
      expect(task("readFlash").disabled).toBe(false);
      expect(task("upgrade").disabled).toBe(true); // no file, nothing ticked
    });

    it("disables every single command in UDP mode even when connected", async () => {
      const { emit } = setup({ mode: "udp" });
      emit("connection", true);
      await tick();
      for (const action of ["readFlash", "eraseFlash", "readEEPROM", "eraseEEPROM", "setApp", "jump", "check"]) {
        expect(task(action).disabled).toBe(true);
      }
      expect(task("boot").disabled).toBe(false);
      expect($("status").textContent).toBe("UDP 已连接");
      expect(($("Port").closest(".port-row") as HTMLElement).hidden).toBe(true);
      expect(($("LocalIP").closest(".udp-fields") as HTMLElement).hidden).toBe(false);
    });

    it.each([
      ["C:\\fw\\relay.HEX", true],
      ["/fw/relay.Bin", false],
      ["/fw/relay.dat", false],
      ["", true],
    ])("BIN start with file %j disabled: %s", async (file, disabled) => {
      setup({ file });
      await tick();
      expect($<HTMLInputElement>("BinStart").disabled).toBe(disabled);
    });
  });

  describe("devices and tasks", () => {
    async function connectedWithDevices(handlers: Record<string, Handler> = {}, file = "/fw/a.bin") {
      const h = setup({ file }, handlers);
      h.emit("connection", true);
      h.emit("device", device(5, 26, 3));
      h.emit("device", device(6, 27));
      await tick();
      return h;
    }
    const tickRow = (key: string) => {
      const box = document.querySelector<HTMLInputElement>(`input[data-tick='${key}']`)!;
      box.checked = !box.checked;
      box.dispatchEvent(new Event("change", { bubbles: true }));
    };

    it("merges devices by key, keeps their order and counts the ticked ones", async () => {
      const { emit } = await connectedWithDevices();
      emit("device", { ...device(5, 26, 3), Name: "Relay" });
      await tick();
      const keys = [...document.querySelectorAll<HTMLElement>("#rows tr[data-key]")].map((r) => r.dataset.key);
      expect(keys).toEqual(["5/26/G5", "6/27/G6"]);
      expect(document.querySelector("#rows tr[data-key='5/26/G5']")!.children[3]!.textContent).toBe("Relay");
      tickRow("6/27/G6");
      expect($("selection").textContent).toBe("已发现 2 台 · 已勾选 1 台用于升级");
      expect($<HTMLInputElement>("select-all").indeterminate).toBe(true);
    });

    it.each([
      ["one type with a profile", ["5/26/G5"], "1024", "4096"],
      ["one type without a profile", ["6/27/G6"], "256", "512"],
      ["two types", ["5/26/G5", "6/27/G6"], "256", "512"],
    ])("applies the profile of the ticked devices: %s", async (_n, keys, data, block) => {
      await connectedWithDevices();
      for (const key of keys) tickRow(key);
      expect($<HTMLInputElement>("DataLength").value).toBe(data);
      expect($<HTMLInputElement>("BlockLength").value).toBe(block);
    });

    it("sends every parameter, the file, the action and the ticked devices in tick order", async () => {
      const { called } = await connectedWithDevices();
      tickRow("6/27/G6");
      tickRow("5/26/G5");
      task("upgrade").click();
      await tick();
      $("confirm-ok").click(); // device 5 has Boot 3 > LegacyVersion 0
      await tick();
      const request = called("Start")[0]!.args[0] as Record<string, unknown>;
      expect(request.Action).toBe("upgrade");
      expect(request.File).toBe("/fw/a.bin");
      expect((request.Devices as { Address: number }[]).map((d) => d.Address)).toEqual([6, 5]);
      expect([request.Timeout, request.Channel, request.Region, request.From, request.Storage]).toEqual([1500, 1, 1, "FE", "Flash"]);
      expect($("taskstate").textContent).toBe("任务运行中");
      expect(task("upgrade").disabled).toBe(true);
    });

    it.each([
      ["group", "开始群组升级？", "目标地址 0xFF · 设备类型 0x1A · 已勾选 1 台\n固件：a.bin"],
      ["eraseFlash", "确认擦除？", "擦除 Flash · 目标地址 0xFF · 设备类型 0xFF"],
      ["eraseEEPROM", "确认擦除？", "擦除 EEPROM · 目标地址 0xFF · 设备类型 0xFF"],
      ["upgrade", "确认升级所选设备？", "1 台设备：0x05（类型 0x1A）\n固件：a.bin"],
    ])("%s asks first, naming its target; 取消 starts nothing", async (action, title, target) => {
      const { called } = await connectedWithDevices();
      tickRow("5/26/G5");
      task(action).click();
      await tick();
      expect($("confirm-dialog").hidden).toBe(false);
      expect($("confirm-title").textContent).toBe(title);
      expect($("confirm-text").textContent).toMatch(new RegExp(`\n${target.replace(/[.()]/g, "\\$&")}$`));
      $("confirm-cancel").click();
      await tick();
      expect(called("Start")).toHaveLength(0);
      expect(task(action).disabled).toBe(false);
    });

    it("upgrades without asking when no ticked device's Boot exceeds LegacyVersion", async () => {
      const { called } = await connectedWithDevices({
        Preview: (path: string) => ({ Path: path, LegacyVersion: 5, Start: 0, End: 4, Size: 4 }),
      });
      tickRow("5/26/G5");
      task("upgrade").click();
      await tick();
      expect($("confirm-dialog").hidden).toBe(true);
      expect(called("Start")).toHaveLength(1);
    });

    it("reports a refused start in the log, the task line and the banner", async () => {
      const h = await connectedWithDevices({
        Start: () => {
          throw new Error("请先打开连接");
        },
      });
      task("readFlash").click();
      await tick();
      expect($("taskstate").textContent).toBe("任务未启动");
      expect((await exportedLines(h)).at(-1)).toMatch(/ \[ERROR\] 任务未启动：请先打开连接$/);
      expect($("banner").textContent).toBe("请先打开连接");
      expect(task("readFlash").disabled).toBe(false);
    });

    it("turns a running search's button into its stop and empties the table at its start", async () => {
      const { emit, called } = await connectedWithDevices();
      task("search").click();
      await tick();
      expect(document.querySelectorAll("#rows tr[data-key]")).toHaveLength(0);
      expect(task("search").textContent).toBe("停止任务");
      expect(task("search").getAttribute("aria-label")).toBe("停止当前搜索任务");
      expect(task("boot").disabled).toBe(true);
      expect($("stop").hidden).toBe(true);
      task("search").click();
      await tick();
      expect(called("Stop")).toHaveLength(1);
      expect(task("search").textContent).toBe("正在停止…");
      expect(task("search").disabled).toBe(true);
      emit("finished", "任务已停止");
      expect(task("search").textContent).toBe("搜索设备");
      expect($("taskstate").textContent).toBe("任务已停止");
    });

    it("shows progress in the row and the task line; the footer stop serves other tasks", async () => {
      const { emit } = await connectedWithDevices();
      tickRow("5/26/G5");
      task("upgrade").click();
      await tick();
      $("confirm-ok").click();
      await tick();
      expect($("stop").hidden).toBe(false);
      emit("progress", device(5, 26, 3), 43, "写入 Flash");
      expect($("taskstate").textContent).toBe("43% · 写入 Flash");
      const row = document.querySelector("#rows tr[data-key='5/26/G5']")!;
      expect(row.querySelector(".status-text")!.textContent).toBe("写入 Flash");
      expect((row.querySelector("progress") as HTMLProgressElement).value).toBe(43);
      emit("progress", device(5, 26, 3), -1, "命令 C5：未收到设备回复");
      expect($("taskstate").textContent).toBe("命令 C5：未收到设备回复");
      expect((row.querySelector("progress") as HTMLElement).hidden).toBe(true);
    });

    it("shows addresses and types in HEX and warns at once of a ticked type without a profile", async () => {
      await connectedWithDevices();
      const cells = [...document.querySelector("#rows tr[data-key='6/27/G6']")!.children].slice(1, 3).map((c) => c.textContent);
      expect(cells).toEqual(["0x06", "0x1B"]);
      tickRow("5/26/G5");
      expect($("profile-warning").hidden).toBe(true);
      tickRow("6/27/G6");
      expect($("profile-warning").hidden).toBe(false);
      expect($("profile-warning").textContent).toContain("设备类型 0x1B 尚未配置升级参数");
      tickRow("6/27/G6");
      expect($("profile-warning").hidden).toBe(true);
    });

    it("marks outcomes, shows the transfer figures and puts a failed task in the banner", async () => {
      const { emit } = await connectedWithDevices();
      tickRow("5/26/G5");
      task("upgrade").click();
      await tick();
      $("confirm-ok").click();
      await tick();
      emit("progress", device(5, 26, 3), 20, "擦除 Flash");
      await tick(1000);
      emit("progress", device(5, 26, 3), 55, "写入 Flash"); // 1024 of the 2048-byte preview
      const row = document.querySelector("#rows tr[data-key='5/26/G5']")!;
      expect(row.querySelector(".status-meter")!.textContent).toMatch(/^1\.0 KiB \/ 2\.0 KiB · [\d.]+ KiB\/s · 已用 0:01 · 剩余 0:0\d$/);
      expect($("task-meter").textContent).toMatch(/^全部：1\.0 KiB \/ 2\.0 KiB · /);
      emit("progress", device(5, 26, 3), 100, "升级完成");
      expect(row.querySelector<HTMLElement>(".status-cell")!.dataset.outcome).toBe("done");
      emit("finished", "任务完成", "done");
      expect($("taskstate").dataset.outcome).toBe("done");
      expect($("banner").hidden).toBe(true);

      task("eraseFlash").click();
      await tick();
      $("confirm-ok").click();
      await tick();
      emit("finished", "命令 C5：未收到设备回复", "failed");
      expect($("taskstate").dataset.outcome).toBe("failed");
      expect($("banner").textContent).toBe("任务失败：命令 C5：未收到设备回复");
    });

    it("says where a running search stands", async () => {
      const { emit } = await connectedWithDevices();
      task("search").click();
      await tick();
      emit("device", device(9, 26));
      emit("search-progress", { Address: 0x10, Index: 16, Count: 255, Baud: 9600, ElapsedMs: 15_000, WindowMs: 60_000 });
      expect($("task-meter").textContent).toBe("正在搜索 0x10（第 16/255 个地址）· 9600 bps · 已发现 1 台 · 搜索窗口剩余 0:45");
      emit("finished", "任务完成", "done");
      expect($("task-meter").textContent).toBe("已发现 1 台设备");
    });

    it("a disconnect keeps the rows but clears the current device", async () => {
      const { emit } = await connectedWithDevices();
      document.querySelector<HTMLElement>("#rows tr[data-key='6/27/G6'] td:nth-child(3)")!.click();
      expect(document.querySelector("#rows tr.is-current")?.getAttribute("data-key")).toBe("6/27/G6");
      emit("connection", false);
      expect(document.querySelectorAll("#rows tr[data-key]")).toHaveLength(2);
      expect(document.querySelector("#rows tr.is-current")).toBeNull();
    });
  });

  describe("communication log", () => {
    it("shows a growing text line once it matches the filter", async () => {
      const { emit } = setup();
      await tick();
      const filter = $<HTMLInputElement>("filter");
      filter.value = "ABC";
      filter.dispatchEvent(new Event("input"));
      emit("log", { Kind: "rx", Text: "78 79", Time: "t1" }); // "xy"
      await tick(50);
      expect($("log-retention").textContent).toMatch(/ \/ 0$/);
      emit("log", { Kind: "rx", Text: "61 62 63 0A", Time: "t2" }); // "abc\n"
      await tick(50);
      expect($("log-retention").textContent).toMatch(/ \/ 1$/);
    });

    it("keeps at most 20 MiB, counts the removed lines and exports only cached lines", async () => {
      const { emit, called } = setup();
      await tick();
      const big = "x".repeat(1024 * 1024 - 128); // each line costs exactly 1 MiB
      for (let i = 0; i < 25; i++) emit("log", { Kind: "info", Text: `${String(i).padStart(2, "0")}${big.slice(2)}`, Time: "t" });
      await tick(150);
      const retention = $("log-retention").textContent!;
      expect(retention.startsWith("20.0/20 MB · ")).toBe(true);
      expect(retention).toContain(" / 20 · 已移除 6 条（完整会话文件保留）"); // the session line and 05 lines
      $("export").click();
      await tick();
      const exported = called("ExportLog")[0]!.args[0] as string;
      const lines = exported.split("\r\n");
      expect(lines).toHaveLength(20);
      expect(lines[0]!.startsWith("t [INFO] 05x")).toBe(true);
    }, 30000); // 25 MiB of text through jsdom: seconds on a busy machine

    it("exports tags per kind with CR LF and the options applied", async () => {
      const { emit, called } = setup({ logSelection: { flow: false, text: true, tx: true, rx: "yes" } });
      await tick();
      emit("log", { Kind: "tx", Text: "01 02", Time: "a" });
      emit("log", { Kind: "info", Text: "flow", Time: "b" });
      emit("log", { Kind: "warning", Text: "warn", Time: "b" });
      emit("log", { Kind: "error", Text: "bad", Time: "c" });
      emit("log", { Kind: "rx", Text: "4F 4B 0A", Time: "d" });
      $("export").click();
      await tick();
      expect(called("ExportLog")[0]!.args[0]).toBe("a [TX] 01 02\r\nc [ERROR] bad\r\nd [RX] OK");
    });

    it("clears the cache and the pending lines but not the receive file", async () => {
      const { emit, called } = setup();
      await tick();
      emit("log", { Kind: "info", Text: "one", Time: "t" });
      $("clear").click();
      await tick();
      expect($("log-retention").textContent).toBe("0.0/20 MB · 0–0 / 0");
      expect(called("SetReceiveFile")).toHaveLength(0);
    });

    it.each([
      ["a chosen file", () => "/tmp/rx.bin", true, "/tmp/rx.bin"],
      ["a cancelled dialog", () => "", false, "未启用保存"],
    ])("receive to file with %s", async (_n, reply, checked, label) => {
      setup({}, { SetReceiveFile: reply });
      await tick();
      const box = $<HTMLInputElement>("receive-file");
      box.checked = true;
      box.dispatchEvent(new Event("change", { bubbles: true }));
      expect(box.disabled).toBe(true);
      await tick();
      expect([box.checked, box.disabled, $("receive-file-path").textContent]).toEqual([checked, false, label]);
    });

    it("a receive-file error unticks the box and says the saving stopped", async () => {
      const { emit } = setup({}, { SetReceiveFile: () => "/tmp/rx.bin" });
      await tick();
      const box = $<HTMLInputElement>("receive-file");
      box.checked = true;
      box.dispatchEvent(new Event("change", { bubbles: true }));
      await tick();
      emit("receive-file-error", "磁盘已满");
      expect([box.checked, $("receive-file-path").textContent]).toEqual([false, "保存已停止"]);
      expect($("banner").textContent).toBe("接收文件保存失败：磁盘已满");
    });
  });
});
