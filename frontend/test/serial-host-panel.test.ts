import { describe, expect, it, vi } from "vitest";
import type { AppApi, Device, SerialHostRequest, SerialHostResult, SerialRegisterField } from "../src/backend-api";
import { createErrorWrapper } from "../src/errors";
import { mountSerialHostPanel } from "../src/serial/host-panel";
import { initialState } from "../src/serial/state";
import { deferred, settle } from "./fakes";

const rcu: Device = { Address: 1, Kind: 0x1a, Boot: 1, App: 2, Name: "", Area: "APP", GUID: "g" };
const kFields: SerialRegisterField[] = [
  { ID: "ip", Group: "网络", Name: "主机 IP", Format: "ip", Hint: "", Offset: 0, Width: 4, ReadOnly: false, Protected: false },
  { ID: "mask", Group: "网络", Name: "子网掩码", Format: "ip", Hint: "", Offset: 8, Width: 4, ReadOnly: false, Protected: false },
];

function result(over: Partial<SerialHostResult>): SerialHostResult {
  return { Message: "", Models: { Module: "", Board: "" }, MAC: "", DebugMask: 0, Registers: null, FieldValues: null, ...over };
}

async function setup() {
  const state = initialState("serial", "");
  state.connected = true;
  state.devices.set("k", { device: rcu, status: "", progress: -1 });
  state.currentDevice = "k";
  const calls: SerialHostRequest[] = [];
  let reply = deferred<SerialHostResult>();
  const app = {
    SerialRegisterFields: async () => kFields,
    SerialHostOperation: (req: SerialHostRequest) => {
      calls.push(req);
      return reply.promise;
    },
  } as unknown as AppApi;
  const lines: string[] = [];
  const reported: string[] = [];
  const busy: boolean[] = [];
  const region = document.createElement("div");
  document.body.replaceChildren(region);
  const panel = mountSerialHostPanel({
    app,
    on: () => () => undefined,
    banner: { show: vi.fn(), hide: vi.fn() },
    confirm: { ask: async () => true },
    state,
    run: createErrorWrapper((t) => reported.push(t)),
    addLine: (_k, t) => lines.push(t),
    setHostBusy: (b) => {
      state.hostBusy = b;
      busy.push(b);
      panel.render();
    },
    port: () => "/dev/pts/9",
    timeoutMs: () => 1500,
    rawSending: () => false,
    serialTextShown: () => false,
    region,
  });
  region.append(panel.element);
  await settle();
  const $ = <T extends HTMLElement>(sel: string) => region.querySelector<T>(sel)!;
  return {
    state,
    calls,
    lines,
    reported,
    busy,
    panel,
    $,
    answer: (r: SerialHostResult) => reply.resolve(r),
    fail: (e: Error) => reply.reject(e),
    next: () => (reply = deferred<SerialHostResult>()),
  };
}

describe("serial host panel", () => {
  it("runs an operation with the device and the reply wait, then shows and logs the status", async () => {
    const t = await setup();
    t.$<HTMLButtonElement>("#serial-host-tab-debug").click();
    const apply = [...t.$("#serial-host-panel").querySelectorAll("button")].find((b) => b.textContent === "应用类别")!;
    t.$<HTMLInputElement>("input[data-category='system']").checked = true;
    t.$<HTMLInputElement>("input[data-category='device']").checked = true;
    apply.click();
    await settle();
    expect(t.calls).toEqual([{ Device: rcu, Action: "set-debug", TimeoutMS: 1500, DebugMask: 5 }]);
    expect(t.$("#serial-host-status").textContent).toBe("正在设置调试输出…");
    expect(t.state.hostBusy).toBe(true);
    t.answer(result({ DebugMask: 5 }));
    await settle(10);
    expect(t.$("#serial-host-debug-state").textContent).toBe("已确认 2 类开启");
    expect(t.$("#serial-host-status").textContent).toBe("已收到主机调试设置回显，勾选「串口文本」可查看输出");
    expect(t.lines).toEqual(["RCU 主机：已收到主机调试设置回显，勾选「串口文本」可查看输出"]);
    expect(t.busy).toEqual([true, false]);
  });

  it("an error makes the mask unknown and becomes the status and a report", async () => {
    const t = await setup();
    t.$<HTMLButtonElement>("#serial-host-tab-debug").click();
    [...t.$("#serial-host-panel").querySelectorAll("button")].find((b) => b.textContent === "全部开启")!.click();
    await settle();
    t.fail(new Error("主机无应答"));
    await settle(10);
    expect(t.$("#serial-host-debug-state").textContent).toBe("当前状态未知");
    expect(t.$("#serial-host-status").textContent).toBe("主机无应答");
    expect(t.reported).toEqual(["主机无应答"]);
    expect(t.state.hostBusy).toBe(false);
  });

  it("a result that arrives after the link closed is dropped", async () => {
    const t = await setup();
    t.$<HTMLButtonElement>("#serial-host-tab-registers").click();
    t.$<HTMLButtonElement>("#serial-register-read").click();
    await settle();
    t.state.connected = false;
    t.answer(result({ FieldValues: { ip: "10.0.0.1" } }));
    await settle(10);
    t.state.connected = true;
    t.panel.render();
    expect(t.$<HTMLInputElement>("[data-field='ip'] input.seg-input").value).toBe("");
    expect(t.lines).toEqual([]);
  });

  it("a field write drops the written edits and keeps others that differ from the read-back", async () => {
    const t = await setup();
    t.$<HTMLButtonElement>("#serial-host-tab-registers").click();
    t.$<HTMLButtonElement>("#serial-register-read").click();
    await settle();
    t.answer(result({ FieldValues: { ip: "10.0.0.1", mask: "255.255.255.0" } }));
    await settle(10);
    const type = (id: string, segment: number, value: string) => {
      const input = t.$<HTMLElement>(`[data-field='${id}']`).querySelectorAll<HTMLInputElement>("input.seg-input")[segment]!;
      input.value = value;
      input.dispatchEvent(new Event("input"));
    };
    type("ip", 3, "2");
    type("mask", 2, "0");
    t.$<HTMLInputElement>("input[data-tick='ip']").click();
    expect(t.$("#serial-register-write").textContent).toBe("写入已选修改（1）");
    t.next();
    t.$<HTMLButtonElement>("#serial-register-write").click();
    await settle(10);
    expect(t.calls[1]).toMatchObject({ Action: "write-register-fields", FieldEdits: [{ ID: "ip", Value: "10.0.0.2" }] });
    expect(t.$("#serial-host-status").textContent).toBe("正在写入寄存器…");
    t.answer(result({ FieldValues: { ip: "10.0.0.2", mask: "255.255.255.0" } }));
    await settle(10);
    expect(t.$("[data-field='ip']").classList.contains("is-pending")).toBe(false);
    expect(t.$("[data-field='mask']").classList.contains("is-pending")).toBe(true);
    expect(t.$("#serial-host-status").textContent).toBe("写入完成，回读一致");
  });

  it("another current device resets the panel; a Boot-area host cannot operate", async () => {
    const t = await setup();
    t.$<HTMLButtonElement>("#serial-host-tab-registers").click();
    t.state.devices.set("b", { device: { ...rcu, Address: 2, Area: "Boot" }, status: "", progress: -1 });
    t.state.currentDevice = "b";
    t.panel.render();
    expect(t.$("#serial-host-tab-params").getAttribute("aria-selected")).toBe("true");
    expect(t.$("#serial-host-status").textContent).toBe("请在 APP 区使用主机操作");
    const buttons = [...t.$("#serial-host-panel").querySelectorAll<HTMLButtonElement>("button:not([role='tab'])")];
    expect(buttons.filter((b) => !b.disabled && b.closest("[hidden]") === null).map((b) => b.textContent)).toEqual([]);
  });

  it("tabs follow the arrow keys, Home and End", async () => {
    const t = await setup();
    const bar = t.$(".host-tabs");
    const press = (key: string) => bar.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    press("ArrowLeft");
    expect(document.activeElement?.id).toBe("serial-host-tab-controls");
    press("ArrowRight");
    expect(document.activeElement?.id).toBe("serial-host-tab-params");
    press("End");
    expect(t.$("#serial-host-status").hidden).toBe(true);
    press("Home");
    expect(document.activeElement?.id).toBe("serial-host-tab-params");
  });

  it("unchanged models send nothing", async () => {
    const t = await setup();
    [...t.$("#serial-host-panel").querySelectorAll("button")].find((b) => b.textContent === "读取主机信息")!.click();
    await settle();
    t.answer(result({ Models: { Module: "M1", Board: "B1" } }));
    await settle(10);
    const click = (text: string) => [...t.$("#serial-host-panel").querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!.click();
    click("编辑型号");
    click("写入并回读");
    await settle(10);
    expect(t.calls.map((c) => c.Action)).toEqual(["read-models"]);
    expect(t.$("#serial-host-status").textContent).toBe("型号未修改");
  });
});
