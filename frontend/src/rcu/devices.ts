// The devices table of a host: rows grouped by the bus port of their details, the cells of a
// row, and the success rate.

import type { RCUDevice } from "../backend-api";
import { deviceKey } from "./state";

/** Port number used to sort devices whose details were not read. */
const kNoPort = 99;

const kPortNames: Record<number, string> = { 0: "虚拟设备", 1: "轮询端口", 2: "主动端口", 3: "BUS 端口" };

export const kNoDetailGroup = "未查询详情";

function detailNumber(d: RCUDevice, name: string): number | undefined {
  const v = d.Detail?.[name];
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

function hex(n: number): string {
  return n.toString(16).toUpperCase();
}

/** The device's bus port, undefined when its details were not read. */
export function devicePort(d: RCUDevice): number | undefined {
  return detailNumber(d, "rs485_port");
}

/** A port's group name; unknown port numbers read as "端口 N". */
export function portName(port: number | undefined): string {
  if (port === undefined) return kNoDetailGroup;
  return kPortNames[port] ?? `端口 ${port}`;
}

/** success_count / total_comm_count as a percentage with one decimal; the error when one is set. */
export function successRate(d: RCUDevice): string {
  if (d.Error) return d.Error;
  const total = detailNumber(d, "total_comm_count") ?? 0;
  if (total === 0) return "—";
  return `${(((detailNumber(d, "success_count") ?? 0) / total) * 100).toFixed(1)}%`;
}

export function deviceCells(d: RCUDevice): string[] {
  const port = devicePort(d);
  const online = detailNumber(d, "online_status");
  const version = d.Detail?.["sw_version"];
  return [
    port === undefined ? "—" : portName(port),
    `${d.Name || "未知设备"} (0x${hex(d.Type)})`,
    `0x${hex(d.Address)}`,
    online === 0 ? "在线" : online === 1 ? "离线" : "—",
    successRate(d),
    version === undefined || version === null || version === "" ? "—" : String(version),
  ];
}

export type DeviceRow = { kind: "group"; name: string } | { kind: "device"; key: string; device: RCUDevice };

/** Devices sorted by port (unread last), type and address, with a group row before each port. */
export function deviceRows(devices: Iterable<RCUDevice>): DeviceRow[] {
  const sorted = [...devices].sort(
    (a, b) => (devicePort(a) ?? kNoPort) - (devicePort(b) ?? kNoPort) || a.Type - b.Type || a.Address - b.Address,
  );
  const rows: DeviceRow[] = [];
  let group: string | null = null;
  for (const d of sorted) {
    const name = portName(devicePort(d));
    if (name !== group) rows.push({ kind: "group", name });
    group = name;
    rows.push({ kind: "device", key: deviceKey(d), device: d });
  }
  return rows;
}
