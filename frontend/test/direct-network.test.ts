import { describe, expect, it, vi } from "vitest";
import type { AppApi, DirectAdapter, DirectConfig, DirectSnapshot, DirectStatus } from "../src/backend-api";
import { createErrorWrapper } from "../src/errors";
import { mountDirectPanel } from "../src/panels/direct-network";
import { settle } from "./fakes";

const snapshot: DirectSnapshot = {
  AdapterID: "a1",
  Name: "以太网",
  DHCP: true,
  DNSAuto: true,
  Addresses: [{ Address: "10.0.0.5", Prefix: 24, SkipAsSource: false, Persistent: false }],
  Gateways: [],
  DNS: [],
};
const idle: DirectStatus = { Active: false, Recovery: false, Changed: false, Busy: false, Original: null, Current: null, Message: "" };
const adapters: DirectAdapter[] = [{ ID: "a1", Name: "以太网", Description: "", Status: "Up", IPs: ["10.0.0.5"] }];

function setup(opts: { status?: DirectStatus; saved?: Partial<DirectConfig>; open?: boolean; answers?: boolean[] } = {}) {
  let status = opts.status ?? idle;
  const calls: string[] = [];
  const app = {
    DirectNetworkAdapters: vi.fn(async () => (calls.push("adapters"), adapters)),
    DirectNetworkStatus: vi.fn(async () => (calls.push("status"), status)),
    DirectNetworkPreview: vi.fn(async (id: string) => (calls.push(`preview ${id}`), snapshot)),
    DirectNetworkApply: vi.fn(async (c: DirectConfig) => {
      calls.push(`apply ${c.AdapterID} ${c.PCIP} ${c.Mask} ${c.TargetIP}`);
      status = { ...idle, Active: true, Original: snapshot };
      return null;
    }),
    DirectNetworkRestore: vi.fn(async (force: boolean) => {
      calls.push(`restore ${force}`);
      status = idle;
      return null;
    }),
    RCUClose: vi.fn(async () => (calls.push("close"), null)),
  } as unknown as AppApi;
  const banners: [string, string | undefined][] = [];
  const questions: string[] = [];
  const answers = [...(opts.answers ?? [])];
  const working: boolean[] = [];
  const stored: DirectConfig[] = [];
  const env = { open: opts.open ?? false, targetIP: "", preferred: [] as (string | undefined)[] };
  const container = document.createElement("div");
  document.body.replaceChildren(container);
  const panel = mountDirectPanel(container, {
    app,
    banner: { show: (t, k) => void banners.push([t, k]), hide: () => undefined },
    confirm: { ask: async (t, x) => (questions.push(`${t}\n${x}`), answers.shift() ?? false) },
    run: createErrorWrapper((t) => banners.push([t, "error"])),
    networkOpen: () => env.open,
    rcuBusy: () => false,
    setWorking: (f) => void working.push(f),
    refreshLocalAddresses: async (p) => void env.preferred.push(p),
    setTargetIP: (t) => (env.targetIP = t),
    saved: () => opts.saved,
    store: (r) => void stored.push(r),
    requestSave: () => undefined,
    saveNow: async () => undefined,
  });
  const $ = <T extends HTMLElement>(id: string) => container.querySelector<T>(`#${id}`)!;
  return { app, calls, banners, questions, working, stored, env, panel, $ };
}

describe("direct network panel", () => {
  it("a remembered adapter that is gone: nothing chosen, the status explains, apply stays disabled", async () => {
    const t = setup({ saved: { AdapterID: "gone", PCIP: "192.168.1.2", Mask: "255.255.255.0", TargetIP: "192.168.1.3" } });
    await t.panel.start();
    expect(t.$<HTMLSelectElement>("direct-adapter").value).toBe("");
    expect(t.$("direct-status").textContent!.split("\n")[0]).toBe("上次选择的网卡不存在，请重新选择；不会自动修改其他网卡。");
    expect(t.$<HTMLInputElement>("direct-pc").value).toBe("192.168.1.2");
    expect(t.$<HTMLButtonElement>("direct-apply").disabled).toBe(true);
    t.$<HTMLSelectElement>("direct-adapter").value = "a1";
    t.$("direct-adapter").dispatchEvent(new Event("change"));
    await settle(20);
    expect(t.$<HTMLButtonElement>("direct-apply").disabled).toBe(false);
    expect(t.$("direct-status").textContent).toContain("当前配置：\n以太网");
    expect(t.stored.at(-1)?.AdapterID).toBe("a1");
  });

  it("apply while the RCU network is open is refused before any backend call", async () => {
    const t = setup({ saved: { AdapterID: "a1" } });
    await t.panel.start();
    t.env.open = true;
    t.calls.length = 0;
    t.$<HTMLButtonElement>("direct-apply").disabled = false;
    t.$("direct-apply").click();
    await settle(20);
    expect(t.banners).toContainEqual(["请先停止网络任务并关闭网络", "error"]);
    expect(t.calls).toEqual(["status", "preview a1"]);
    expect(t.working).toEqual([true, false]);
  });

  it("apply asks with the adapter's settings, then takes the RCU address as the search target", async () => {
    const t = setup({ saved: { AdapterID: "a1" }, answers: [true] });
    await t.panel.start();
    t.$("direct-apply").click();
    await settle(30);
    expect(t.questions[0]).toBe(
      "应用网线直连配置？\n以太网\nIPv4：自动获取（DHCP） 10.0.0.5/24\n网关：无静态网关\nDNS：自动获取\n\n将改为：PC 192.168.160.100，掩码 255.255.0.0，RCU 192.168.160.105。直连期间移除该网卡的原 IPv4 网关和静态 DNS；现有通信可能中断。退出时恢复，Windows 将请求管理员权限。",
    );
    expect(t.calls).toContain("apply a1 192.168.160.100 255.255.0.0 192.168.160.105");
    expect(t.env.targetIP).toBe("192.168.160.105");
    expect(t.env.preferred).toContain("192.168.160.100");
    expect(t.banners.at(-1)).toEqual(["直连配置已应用，请点击打开网络搜索 RCU", "success"]);
    expect(t.$<HTMLButtonElement>("direct-restore").disabled).toBe(false);
    expect(t.$<HTMLInputElement>("direct-pc").disabled).toBe(true);
  });

  it("a cancelled apply changes nothing", async () => {
    const t = setup({ saved: { AdapterID: "a1" }, answers: [false] });
    await t.panel.start();
    t.$("direct-apply").click();
    await settle(30);
    expect(t.calls.some((c) => c.startsWith("apply"))).toBe(false);
  });

  it.each([
    [{ ...idle, Recovery: true, Changed: true, Original: snapshot }, true, "网卡可能已被修改或上次操作未完成。确认覆盖当前配置并恢复以下原配置？"],
    [{ ...idle, Active: true, Original: snapshot }, false, "将关闭 RCU 网络并恢复以下原配置："],
  ])("restore from %o runs with force %s", async (status, force, wording) => {
    const t = setup({ status, saved: { AdapterID: "a1" }, open: true, answers: [true] });
    await t.panel.start();
    t.$("direct-restore").click();
    await settle(30);
    expect(t.questions[0]!.split("\n")[1]).toBe(wording);
    expect(t.calls.filter((c) => c === "close" || c.startsWith("restore"))).toEqual(["close", `restore ${force}`]);
    expect(t.banners.at(-1)).toEqual(["原网卡配置已恢复，直连参数已保留", "success"]);
  });

  it("a recovery found at start opens the panel and says so", async () => {
    const t = setup({ status: { ...idle, Recovery: true, Original: snapshot } });
    await t.panel.start();
    expect(t.panel.element.hasAttribute("open")).toBe(true);
    expect(t.banners).toContainEqual(["发现上次直连的恢复备份，请在网线直连配置中恢复原网卡配置", "warning"]);
    expect(t.$<HTMLButtonElement>("direct-apply").disabled).toBe(true);
  });
});
