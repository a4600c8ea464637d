import { describe, expect, it } from "vitest";
import type { RCUDevice } from "../src/backend-api";
import { deviceCells, deviceRows, successRate } from "../src/rcu/devices";

function device(Type: number, Address: number, Detail: Record<string, unknown> | null = null, Error = ""): RCUDevice {
  return { Type, Address, Name: Type === 0x10 ? "继电器" : "", Detail, Error };
}

describe("devices table", () => {
  it("groups by port, unread details last, then by type and address", () => {
    const rows = deviceRows([
      device(0x20, 1),
      device(0x10, 2, { rs485_port: 3 }),
      device(0x10, 1, { rs485_port: 3 }),
      device(0x05, 9, { rs485_port: 0 }),
      device(0x30, 4, { rs485_port: 1 }),
    ]);
    expect(rows.map((r) => (r.kind === "group" ? `[${r.name}]` : r.key))).toEqual([
      "[虚拟设备]",
      "5:9",
      "[轮询端口]",
      "48:4",
      "[BUS 端口]",
      "16:1",
      "16:2",
      "[未查询详情]",
      "32:1",
    ]);
  });

  it.each([
    ["one decimal", { success_count: 2, total_comm_count: 3 }, "", "66.7%"],
    ["all", { success_count: 10, total_comm_count: 10 }, "", "100.0%"],
    ["no exchanges", { success_count: 0, total_comm_count: 0 }, "", "—"],
    ["no details", null, "", "—"],
    ["the error when set", { success_count: 1, total_comm_count: 1 }, "设备无应答", "设备无应答"],
  ])("success rate: %s", (_n, detail, error, expected) => {
    expect(successRate(device(1, 1, detail, error))).toBe(expected);
  });

  it("cells of a read and an unread device", () => {
    expect(deviceCells(device(0x10, 0x0a, { rs485_port: 2, online_status: 0, success_count: 1, total_comm_count: 4, sw_version: "V1.2" }))).toEqual([
      "主动端口",
      "继电器 (0x10)",
      "0xA",
      "在线",
      "25.0%",
      "V1.2",
    ]);
    expect(deviceCells(device(0xab, 0xff))).toEqual(["—", "未知设备 (0xAB)", "0xFF", "—", "—", "—"]);
    expect(deviceCells(device(1, 1, { online_status: 1 }))[3]).toBe("离线");
  });
});
