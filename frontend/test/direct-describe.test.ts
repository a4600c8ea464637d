import { describe, expect, it } from "vitest";
import type { DirectSnapshot, DirectStatus } from "../src/backend-api";
import { adapterLabel, describeSnapshot, restoreQuestion, statusText, wantsPreview } from "../src/panels/direct-describe";

const dhcp: DirectSnapshot = {
  AdapterID: "a",
  Name: "以太网",
  DHCP: true,
  DNSAuto: true,
  Addresses: [{ Address: "10.1.2.3", Prefix: 24, SkipAsSource: false, Persistent: false }],
  Gateways: [{ Gateway: "10.1.2.1", Metric: 0, Persistent: false }],
  DNS: [],
};
const direct: DirectSnapshot = {
  AdapterID: "a",
  Name: "以太网",
  DHCP: false,
  DNSAuto: false,
  Addresses: [
    { Address: "192.168.160.100", Prefix: 16, SkipAsSource: false, Persistent: true },
    { Address: "10.0.0.2", Prefix: 8, SkipAsSource: false, Persistent: true },
  ],
  Gateways: [],
  DNS: ["8.8.8.8", "1.1.1.1"],
};
const idle: DirectStatus = { Active: false, Recovery: false, Changed: false, Busy: false, Original: null, Current: null, Message: "" };

describe("snapshot description", () => {
  it.each([
    [dhcp, "以太网\nIPv4：自动获取（DHCP） 10.1.2.3/24\n网关：10.1.2.1\nDNS：自动获取"],
    [direct, "以太网\nIPv4：静态 192.168.160.100/16、10.0.0.2/8\n网关：无静态网关\nDNS：8.8.8.8、1.1.1.1"],
  ])("%#", (snapshot, text) => {
    expect(describeSnapshot(snapshot)).toBe(text);
  });

  it.each([
    ["Up", "有线 / 已连接 / 10.0.0.1、10.0.0.2"],
    ["Disconnected", "有线 / 未连接 / 10.0.0.1、10.0.0.2"],
    ["Dormant", "有线 / Dormant / 10.0.0.1、10.0.0.2"],
  ])("adapter entry with state %s", (state, label) => {
    expect(adapterLabel({ ID: "x", Name: "有线", Description: "", Status: state, IPs: ["10.0.0.1", "10.0.0.2"] })).toBe(label);
  });
});

describe("status text", () => {
  it.each([
    { name: "idle with a preview", st: idle, preview: dhcp, first: "未进入直连模式；修改参数不会自动修改网卡。", has: ["当前配置：", "IPv4：自动获取（DHCP） 10.1.2.3/24"] },
    { name: "idle, preview failed", st: idle, preview: { error: "找不到网卡" }, first: "未进入直连模式；修改参数不会自动修改网卡。", has: ["无法读取所选网卡：找不到网卡"] },
    { name: "busy shows its message once", st: { ...idle, Busy: true, Message: "正在应用" }, preview: null, first: "正在应用", has: [] },
    { name: "recovery", st: { ...idle, Recovery: true, Original: dhcp, Changed: true }, preview: null, first: "发现尚未恢复的网卡备份，请先恢复原配置。", has: ["原配置：", "网卡配置发生变化或上次操作未完成，恢复前将再次确认。"] },
    { name: "active", st: { ...idle, Active: true, Original: dhcp, Current: direct, Message: "已校验" }, preview: null, first: "已进入直连模式。退出直连或正常关闭工具时恢复原配置。", has: ["当前配置：", "IPv4：静态 192.168.160.100/16、10.0.0.2/8", "已校验"] },
  ])("$name", ({ st, preview, first, has }) => {
    const lines = statusText(st, preview).split("\n");
    expect(lines[0]).toBe(first);
    for (const line of has) expect(lines).toContain(line);
    expect(lines.filter((l) => l === st.Message && l !== "").length).toBeLessThanOrEqual(1);
  });

  it("wants the adapter's preview only when idle with an adapter chosen", () => {
    expect(wantsPreview(idle, "a")).toBe(true);
    expect(wantsPreview(idle, "")).toBe(false);
    expect(wantsPreview({ ...idle, Active: true }, "a")).toBe(false);
    expect(wantsPreview({ ...idle, Current: direct }, "a")).toBe(false);
  });
});

it.each([
  [true, "网卡可能已被修改或上次操作未完成。确认覆盖当前配置并恢复以下原配置？\n以太网"],
  [false, "将关闭 RCU 网络并恢复以下原配置：\n以太网"],
])("restore question, forced %s", (force, start) => {
  const text = restoreQuestion(dhcp, force);
  expect(text.startsWith(start)).toBe(true);
  expect(text.endsWith("\nDHCP 恢复自动获取方式，不保证获得原来的租约地址。")).toBe(true);
});
