import { describe, expect, it } from "vitest";
import type { Device } from "../src/backend-api";
import { debugStateLine, doneText, hostReady, modelChange, pageOf, runningText, statusLine, targetLine } from "../src/serial/host-rules";
import { initialState, type SerialState } from "../src/serial/state";

const rcu: Device = { Address: 1, Kind: 0x1a, Boot: 1, App: 2, Name: "", Area: "APP", GUID: "g" };

function state(over: Partial<SerialState> = {}, device: Device | null = rcu): SerialState {
  const s = initialState("serial", "");
  s.connected = true;
  if (device) {
    s.devices.set("k", { device, status: "", progress: -1 });
    s.currentDevice = "k";
  }
  return Object.assign(s, over);
}

describe("readiness and status line", () => {
  it.each([
    ["a connected host in APP", state(), false, true, "页"],
    ["in Boot", state({}, { ...rcu, Area: "Boot" }), false, false, "请在 APP 区使用主机操作"],
    ["not connected", state({ connected: false }), false, false, "请打开串口直连"],
    ["a UDP link", state({ mode: "udp" }), false, false, "页"],
    ["another device type", state({}, { ...rcu, Kind: 0x10 }), false, false, ""],
    ["no current device", state({}, null), false, false, ""],
    ["a task runs", state({ busy: true }), false, false, "页"],
    ["an operation runs", state({ hostBusy: true }), false, false, "页"],
    ["a start is prepared", state({ preparing: true }), false, false, "页"],
    ["a connect call", state({ connecting: true }), false, false, "页"],
    ["a raw send", state(), true, false, "页"],
  ])("%s", (_name, s, rawSending, ready, line) => {
    expect(hostReady(s, rawSending)).toBe(ready);
    expect(statusLine(s, "页")).toBe(line);
  });

  it.each([
    [rcu, "RCU 主机 · 列表地址 0x01 · APP · 串口直连 /dev/ttyUSB0"],
    [{ ...rcu, Name: "主机甲" }, "主机甲 · 列表地址 0x01 · APP · 串口直连 /dev/ttyUSB0"],
    [{ ...rcu, Kind: 0x10, Area: "Boot" }, "设备 · 列表地址 0x01 · Boot"],
    [undefined, "点击设备行查看操作"],
  ])("target line of %o", (device, line) => {
    expect(targetLine(device, "/dev/ttyUSB0")).toBe(line);
  });
});

describe("operations", () => {
  it.each([
    ["device-control", "controls", "正在发送设备控制命令…", "读取完成"],
    ["read-registers", "raw", "正在读取…", "读取完成"],
    ["write-register", "raw", "正在写入寄存器…", "写入完成，回读一致"],
    ["write-register-fields", "registers", "正在写入寄存器…", "写入完成，回读一致"],
    ["restart-network", "registers", "正在请求重启网络…", "读取完成"],
    ["write-models", "params", "正在写入并回读…", "写入完成，回读一致"],
    ["read-mac", "params", "正在读取…", "读取完成"],
  ] as const)("%s: page %s, %s, then %s", (action, page, running, done) => {
    expect(pageOf(action)).toBe(page);
    expect(runningText(action)).toBe(running);
    expect(doneText(action, "", 0, false)).toBe(done);
    expect(doneText(action, "主机的话", 0, false)).toBe("主机的话");
  });

  it.each([
    [5, false, "已收到主机调试设置回显，勾选「串口文本」可查看输出"],
    [5, true, "已收到主机调试设置回显"],
    [0, false, "已收到主机调试设置回显"],
  ])("set-debug echo %i with the text shown %s", (mask, shown, text) => {
    expect(runningText("set-debug")).toBe("正在设置调试输出…");
    expect(doneText("set-debug", "", mask, shown)).toBe(text);
  });

  it.each([
    [null, "当前状态未知"],
    [0, "已确认全部关闭"],
    [127, "已确认全部开启"],
    [5, "已确认 2 类开启"],
    [0x40, "已确认 1 类开启"],
  ])("debug state of mask %s", (mask, line) => {
    expect(debugStateLine(mask)).toBe(line);
  });
});

describe("model form", () => {
  const current = { Module: "RCU-A", Board: "" };
  it("sends only what changed and notes old and new", () => {
    expect(modelChange(current, " RCU-A ", "BRD-1 ")).toEqual({ models: { Board: "BRD-1" }, notes: ["主板 未设置 → BRD-1"] });
    expect(modelChange(current, "RCU-B", "")).toEqual({ models: { Module: "RCU-B" }, notes: ["主机模块 RCU-A → RCU-B"] });
    expect(modelChange(current, "RCU-A", "")).toEqual({ models: {}, notes: [] });
  });

  it.each([
    ["", "", "主机模块型号须为 1～63 个可打印 ASCII 字符"],
    ["RCU-A", "板子", "主板型号须为 1～63 个可打印 ASCII 字符"],
    ["x".repeat(64), "", "主机模块型号须为 1～63 个可打印 ASCII 字符"],
  ])("refuses module %j board %j", (module, board, message) => {
    expect(() => modelChange(current, module, board)).toThrow(message);
  });
});
