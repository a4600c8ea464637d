// The log, SRAM and upgrade tabs and the history dialog mounted on a stand-in of the RCU
// workspace: backend events played in, backend calls recorded and answered by the test.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppApi, BackendEvents, EventName, RCUFirmware, RCUHost, RCULogRecord } from "../src/backend-api";
import type { PageContext } from "../src/context";
import { createErrorWrapper } from "../src/errors";
import type { RcuPanel, RcuTabContext } from "../src/rcu/context";
import { mountLogTab } from "../src/rcu/log/log-tab";
import { mountReadProgress } from "../src/rcu/log/read-progress";
import { mountSramTab } from "../src/rcu/sram/sram-tab";
import { initialRcuState, isBusy, selectedHost } from "../src/rcu/state";
import { mountUpgradeTab } from "../src/rcu/upgrade/upgrade-tab";
import { deferred, settle } from "./fakes";
import { record, session } from "./rcu-fixtures";

const host: RCUHost = {
  ID: "34:D0:B8:12:34:56",
  IP: "192.168.1.50",
  MAC: "34:D0:B8:12:34:56",
  Protocol: "AA56",
  Project: 1,
  Port: 3341,
  Online: true,
  Missed: 0,
  Info: { "APP 版本": "APP_V2.6.1" },
};

type Calls = { method: string; args: unknown[] }[];

/** A workspace stand-in: state, settings members, recorded calls, events played by the test. */
function workspace(answers: Partial<Record<keyof AppApi, (...args: never[]) => unknown>> = {}) {
  const calls: Calls = [];
  const listeners = new Map<string, ((...args: unknown[]) => void)[]>();
  const errors: string[] = [];
  const members: Record<string, unknown> = {};
  const panels: RcuPanel[] = [];
  const confirmations: string[] = [];
  let confirmAnswer = true;
  const app = new Proxy({} as AppApi, {
    get: (_t, method: string) =>
      (...args: unknown[]) => {
        calls.push({ method, args });
        const answer = (answers as Record<string, (...a: unknown[]) => unknown>)[method];
        return Promise.resolve(answer ? answer(...args) : null);
      },
  });
  const state = initialRcuState();
  state.opened = true;
  state.hosts = [host];
  state.hostID = host.ID;
  const render = () => panels.forEach((p) => p.render?.());
  const page = {
    app,
    on: (event: string, fn: (...args: unknown[]) => void) => {
      listeners.set(event, [...(listeners.get(event) ?? []), fn]);
      return () => {};
    },
    confirm: {
      ask: async (title: string, text: string) => {
        confirmations.push(`${title}|${text}`);
        return confirmAnswer;
      },
    },
  } as unknown as PageContext;
  const tab = {
    page,
    state,
    onChange() {},
    changed: render,
    run: createErrorWrapper((t) => errors.push(t)),
    async startTask(call: () => Promise<unknown>) {
      if (state.busy || state.preparing) return;
      state.busy = true;
      render();
      try {
        await call();
      } catch (err) {
        state.busy = false;
        throw err;
      }
    },
    requestSave() {},
    saveNow: async () => {},
    settingsMember: <T,>(name: string) => members[name] as T | undefined,
    setSettingsMember: (name: string, value: unknown) => (members[name] = value),
    selectedHost: () => selectedHost(state),
    busy: () => isBusy(state),
    setDirectWorking() {},
    addWireEntry() {},
  } as unknown as RcuTabContext;
  function emit<E extends EventName>(event: E, ...args: BackendEvents[E]): void {
    for (const fn of listeners.get(event) ?? []) fn(...args);
    render();
  }
  function mount(fn: (el: HTMLElement, t: RcuTabContext) => RcuPanel | void): HTMLElement {
    const el = document.createElement("div");
    document.body.append(el);
    const panel = fn(el, tab);
    if (panel) panels.push(panel);
    return el;
  }
  return { calls, errors, members, state, emit, mount, render, confirmations, setConfirm: (yes: boolean) => (confirmAnswer = yes) };
}

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const click = (id: string) => $(id).click();
const visibleRows = () => [...document.querySelectorAll<HTMLTableRowElement>("#rcu-record-rows tr:not([hidden])")];
const records = (n: number, over: (i: number) => Partial<RCULogRecord> = () => ({})) =>
  Array.from({ length: n }, (_, i) => record({ sn: i % 256, frame_offset: i * 15, ...over(i) }));

beforeEach(() => {
  document.body.replaceChildren();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("log tab", () => {
  it("lists a read's records as they arrive, 150 to a page", async () => {
    const w = workspace();
    w.mount(mountLogTab);
    w.mount(mountReadProgress);
    expect($("rcu-progress-label").textContent).toBe("尚无读取任务");
    w.emit("rcu-session", session({ ID: "s1", HostID: host.ID, Status: "读取中", Name: "0407-081509 192.168.1.50" }));
    w.emit("rcu-records", "s1", records(100));
    w.emit("rcu-records", "s1", records(51, (i) => ({ sn: 100 + i })));
    w.emit("rcu-read-progress", "s1", 8800, 10240);
    await new Promise((r) => setTimeout(r, 80));
    expect($("rcu-progress-label").textContent).toBe("8,800 / 10,240 B");
    expect($<HTMLProgressElement>("rcu-progress").value).toBeCloseTo(85.9375);
    expect(w.state.sessions.get("s1")).toMatchObject({ Read: 8800, Requested: 10240 });
    expect($("rcu-sessions").textContent).toContain("0407-081509 192.168.1.50 · 读取中");
    expect($<HTMLButtonElement>("rcu-export").disabled).toBe(true);
    expect($<HTMLButtonElement>("rcu-clear-records").disabled).toBe(true);
    expect(document.querySelector<HTMLButtonElement>("[data-drop='s1']")!.disabled).toBe(true);
    expect(visibleRows()).toHaveLength(150);
    expect($("rcu-record-count").textContent).toBe("1–150 / 151 条");
    expect($<HTMLButtonElement>("rcu-record-prev").disabled).toBe(true);
    click("rcu-record-next");
    expect(visibleRows().map((r) => r.cells[0]!.textContent)).toEqual(["150"]);
    expect($("rcu-record-count").textContent).toBe("151–151 / 151 条");
    expect($<HTMLButtonElement>("rcu-record-next").disabled).toBe(true);
    // The end of the read replaces the session and starts over at page 0.
    w.emit("rcu-session", session({ ID: "s1", HostID: host.ID, Status: "完整完成", Records: records(151) }));
    expect($("rcu-record-count").textContent).toBe("1–150 / 151 条");
    expect($<HTMLButtonElement>("rcu-export").disabled).toBe(false);
  });

  it("filters by type, sub-event and search over the payload hex, and shows a record's detail", () => {
    const w = workspace();
    w.mount(mountLogTab);
    const list = [
      record({ sn: 1, log_type: 1, sub_event: 5, sub_event_name: "复位源", detail_text: "复位源: 上电复位", raw_payload: "05 02" }),
      record({ sn: 3, sn_gap: true, log_type: 6, sub_event: 2, sub_event_name: "网络接收", detail_text: "网络接收: Socket=1", raw_payload: "02 01 DE AD" }),
      record({ sn: 4, log_type: 6, sub_event: 1, sub_event_name: "网络发送", detail_text: "网络发送: Socket=1", raw_payload: "01 01" }),
    ];
    w.emit("rcu-session", session({ ID: "s1", HostID: host.ID, Records: list }));
    const search = $<HTMLInputElement>("rcu-log-filter");
    search.value = "de ad";
    search.dispatchEvent(new Event("input"));
    expect(visibleRows().map((r) => r.cells[0]!.textContent)).toEqual(["⚠ 3"]);
    expect(visibleRows()[0]!.classList.contains("is-gap")).toBe(true);
    visibleRows()[0]!.cells[4]!.click();
    expect($("rcu-record-detail").textContent).toMatch(/\n\n偏移 0 \/ 帧长 15\nSN 不连续，可能存在缺失记录$/);
    search.value = "";
    search.dispatchEvent(new Event("input"));
    const type = $<HTMLSelectElement>("rcu-log-type");
    const sub = $<HTMLSelectElement>("rcu-log-sub");
    expect([...sub.options].map((o) => o.text)).toEqual(["全部子事件", "复位源", "网络接收", "网络发送"]);
    sub.value = "5";
    sub.dispatchEvent(new Event("change"));
    expect($("rcu-record-count").textContent).toBe("1–1 / 1 条");
    type.value = "6";
    type.dispatchEvent(new Event("change"));
    expect([...sub.options].map((o) => o.text)).toEqual(["全部子事件", "网络接收", "网络发送"]);
    expect(sub.value).toBe("");
    expect($("rcu-record-count").textContent).toBe("1–2 / 2 条");
  });

  it("reads with the saved options, saves them when changed, clears and drops sessions", async () => {
    const w = workspace();
    w.members.logMode = "all";
    w.members.logKB = 64;
    w.members.autoSave = false;
    w.mount(mountLogTab);
    expect($<HTMLInputElement>("rcu-log-kb").disabled).toBe(true);
    const mode = $<HTMLSelectElement>("rcu-log-mode");
    mode.value = "recent";
    mode.dispatchEvent(new Event("change"));
    expect(w.members.logMode).toBe("recent");
    expect($<HTMLInputElement>("rcu-log-kb").disabled).toBe(false);
    click("rcu-read-log");
    await settle();
    expect(w.calls.at(-1)).toEqual({
      method: "RCURead",
      args: [{ HostID: host.ID, Kind: "log", Address: "", All: false, Length: 65536, AutoSave: false }],
    });
    expect($<HTMLButtonElement>("rcu-read-log").disabled).toBe(true);

    w.state.busy = false;
    w.emit("rcu-session", session({ ID: "a", HostID: host.ID, Name: "A", Records: records(3) }));
    w.emit("rcu-session", session({ ID: "b", HostID: "", Name: "B", Records: records(2) }));
    w.emit("rcu-session", session({ ID: "other", HostID: "11:22:33:44:55:66", Name: "C" }));
    expect([...document.querySelectorAll("[data-session]")].map((b) => b.textContent)).toEqual(["A · 完整完成", "B · 完整完成"]);
    click("rcu-clear-records");
    await settle();
    expect(w.calls.at(-1)).toEqual({ method: "RCUClearRecords", args: ["b"] });
    expect($("rcu-record-count").textContent).toBe("0–0 / 0 条");
    expect($("rcu-record-detail").textContent).toBe("当前视图已清空，原始文件保留。");
    document.querySelector<HTMLButtonElement>("[data-drop='b']")!.click();
    await settle();
    expect(w.calls.at(-1)).toEqual({ method: "RCUDropSession", args: ["b"] });
    expect(w.state.sessions.has("b")).toBe(false);
    expect(w.state.sessionID).toBe("a");
    expect($("rcu-record-count").textContent).toBe("1–3 / 3 条");
  });

  it("reopens a saved file from the history dialog", async () => {
    const loaded = session({ ID: "h1", HostID: "", Name: "34D0B8123456_x.dat", Status: "已导入", Records: records(4) });
    const w = workspace({
      RCUHistory: () => [{ Name: "34D0B8123456_x.dat", Path: "/h/34D0B8123456_x.dat", MAC: "34D0B8123456", Size: 12345 }],
      RCUDirectory: () => "/h",
      RCULoadHistory: () => loaded,
    });
    w.mount(mountLogTab);
    click("rcu-history");
    await settle(10);
    expect($("rcu-history-dialog").hidden).toBe(false);
    expect($("rcu-history-folder").textContent).toBe("/h");
    const buttons = [...$("rcu-history-files").querySelectorAll("button")].map((b) => b.textContent);
    expect(buttons).toEqual(["34D0B8123456_x.dat · 12,345 B"]);
    $("rcu-history-files").querySelector("button")!.click();
    await settle(10);
    expect(w.calls.at(-1)).toEqual({ method: "RCULoadHistory", args: ["/h/34D0B8123456_x.dat"] });
    expect($("rcu-history-dialog").hidden).toBe(true);
    expect([w.state.sessionID, w.state.tab]).toEqual(["h1", "log"]);
    expect($("rcu-record-count").textContent).toBe("1–4 / 4 条");
  });
});

describe("SRAM tab", () => {
  it("pages through a result and closes it", async () => {
    const w = workspace({ RCURaw: (_id: string, offset: number) => `page at ${offset}` });
    w.mount(mountSramTab);
    expect($("rcu-raw").textContent).toBe("地址      HEX                                               ASCII");
    w.emit("rcu-session", session({ ID: "m1", Kind: "sram", Name: "M1", Status: "读取中", Requested: 10000 }));
    expect(w.calls.filter((c) => c.method === "RCURaw")).toEqual([]);
    w.emit("rcu-session", session({ ID: "m1", Kind: "sram", Name: "M1", Status: "完整完成", Read: 10000, Requested: 10000 }));
    await settle();
    expect($("rcu-raw").textContent).toBe("page at 0");
    expect($("rcu-raw-page").textContent).toBe("0–4096 / 10000 B");
    click("rcu-raw-next");
    click("rcu-raw-next");
    await settle();
    expect($("rcu-raw").textContent).toBe("page at 8192");
    expect($("rcu-raw-page").textContent).toBe("8192–10000 / 10000 B");
    expect($<HTMLButtonElement>("rcu-raw-next").disabled).toBe(true);
    click("rcu-save-sram");
    await settle();
    expect(w.calls.at(-1)).toEqual({ method: "RCUExport", args: ["m1", "dat"] });
    click("rcu-drop-sram");
    await settle();
    expect(w.calls.at(-1)).toEqual({ method: "RCUDropSession", args: ["m1"] });
    expect($("rcu-raw").textContent).toBe("无读取结果，已保存文件保留。");
    expect($<HTMLButtonElement>("rcu-save-sram").disabled).toBe(true);
    expect($<HTMLButtonElement>("rcu-drop-sram").disabled).toBe(true);
  });
});

describe("upgrade tab", () => {
  const firmware: RCUFirmware = { Path: "/fw/rcu_app.hex", Size: 102400, Blocks: 200, MD5: "0123456789ABCDEF0123456789ABCDEF", Format: "HEX → APP 二进制", Start: 0x1000, Config: false };

  it("shows the chosen file, asks before starting and shows a failed start at step 1", async () => {
    const start = deferred<null>();
    const w = workspace({ RCUChooseFirmware: () => firmware, RCUUpgrade: () => start.promise });
    w.mount(mountUpgradeTab);
    expect($("rcu-upgrade-target").textContent).toBe("目标：192.168.1.50 · MAC 34:D0:B8:12:34:56 · 当前 APP APP_V2.6.1");
    expect($<HTMLButtonElement>("rcu-upgrade-start").disabled).toBe(true);
    click("rcu-upgrade-choose");
    await settle();
    expect($("rcu-upgrade-file-summary").textContent).toBe("固件升级：rcu_app.hex · 102,400 字节");
    expect($("rcu-upgrade-file").textContent).toBe(
      "/fw/rcu_app.hex\nHEX → APP 二进制 · APP 起始地址 0x1000\n102400 字节 · 200 块\nAPP 二进制 MD5 0123456789ABCDEF0123456789ABCDEF",
    );
    expect($("rcu-upgrade-status").textContent).toBe("固件已选择，请核对目标主机及文件适用型号。");
    w.setConfirm(false);
    click("rcu-upgrade-start");
    await settle();
    expect(w.confirmations).toEqual([
      "升级 RCU 主机自身固件？|192.168.1.50 / 34:D0:B8:12:34:56，当前 APP APP_V2.6.1。固件：/fw/rcu_app.hex。校验通过后将请求主机重启。",
    ]);
    expect(w.calls.some((c) => c.method === "RCUUpgrade")).toBe(false);
    w.setConfirm(true);
    click("rcu-upgrade-start");
    await settle();
    expect(w.calls.at(-1)).toEqual({ method: "RCUUpgrade", args: [host.ID, firmware.Path, firmware.MD5] });
    start.reject(new Error("固件文件已变化，请重新选择并核对"));
    await settle(10);
    expect(w.errors).toEqual(["固件文件已变化，请重新选择并核对"]);
    const first = document.querySelector("#rcu-upgrade-steps li")!;
    expect(first.querySelector(".step-marker")!.textContent).toBe("×");
    expect(first.querySelector(".step-label")!.textContent).toBe("未完成");
    expect($("rcu-upgrade-status").dataset.result).toBe("error");
  });

  it("follows a run that ends without a success report", () => {
    vi.useFakeTimers({ now: 0 });
    const w = workspace();
    w.mount(mountUpgradeTab);
    const markers = () => [...document.querySelectorAll("#rcu-upgrade-steps .step-marker")].map((m) => m.textContent).join("");
    w.emit("rcu-upgrade-step", 1, "running", "请求主机进入升级模式，等待主机就绪", 0);
    vi.advanceTimersByTime(1000);
    w.emit("rcu-upgrade-step", 2, "running", "正在传输升级文件", 1);
    vi.advanceTimersByTime(2000);
    w.emit("rcu-upgrade-progress", "传输固件", 51200, 102400);
    expect($("rcu-upgrade-status").textContent).toBe("传输固件 · 50.0% · 51,200 / 102,400 字节 · 25.0 KB/s · 剩余约 2 秒");
    expect($<HTMLProgressElement>("rcu-upgrade-bar").value).toBe(50);
    expect($("rcu-upgrade-phase").textContent).toBe("升级文件传输 · 已等待 2.0 秒");
    vi.advanceTimersByTime(250);
    expect($("rcu-upgrade-timing").textContent).toBe("总耗时 3.3 秒 · 文件传输 2.3 秒 · 校验写入 0.0 秒 · 等待确认 0.0 秒");
    w.emit("rcu-upgrade-step", 3, "running", "文件传输完成，设备正在校验并写入，请保持供电", 4);
    w.emit("rcu-upgrade-step", 4, "running", "固件写入完成，发送 B4 通知，请求设备复位、重启", 5);
    w.emit("rcu-upgrade-wait", 90, false);
    expect(markers()).toBe("✓✓✓!56");
    expect($("rcu-upgrade-status").textContent).toBe("复位通知应答未确认，等待主机主动上报成功");
    vi.advanceTimersByTime(10_000);
    expect($("rcu-upgrade-timing").textContent).toMatch(/ · 上报等待剩余 80 秒$/);
    expect($("rcu-upgrade-search").hidden).toBe(true);
    w.emit("rcu-upgrade-step", 5, "warning", "固件写入已完成，等待升级成功上报超时", 95.5);
    expect(markers()).toBe("✓✓✓!!!");
    expect(document.querySelector("#rcu-upgrade-steps li[aria-current='step'] .step-name")!.textContent).toBe("升级结果");
    expect($("rcu-upgrade-search").hidden).toBe(false);
    expect($("rcu-upgrade-status").dataset.result).toBe("warning");
    const timing = $("rcu-upgrade-timing").textContent;
    expect(timing).toMatch(/^总耗时 95.5 秒/);
    vi.advanceTimersByTime(5000);
    expect($("rcu-upgrade-timing").textContent).toBe(timing);
  });
});

