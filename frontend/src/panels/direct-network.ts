// The direct network panel ("网线直连配置"): sets a PC Ethernet adapter up for a cable straight to
// an RCU host and restores it. It shows the backend's state and never guesses it: every
// operation runs as one working period that ends with a fresh status.

import type { AppApi, DirectConfig, DirectStatus } from "../backend-api";
import type { Banner } from "../banner";
import type { Confirm } from "../confirm";
import { element } from "../dom";
import { errorText, type ActionRunner } from "../errors";
import { isRecord } from "../settings";
import { adapterLabel, applyQuestion, kStatusIdle, restoreQuestion, statusText, wantsPreview } from "./direct-describe";

/** What the panel needs of the workspace it sits in. */
export interface DirectPanelHost {
  app: AppApi;
  banner: Banner;
  confirm: Confirm;
  /** The RCU workspace's error wrapper. */
  run: ActionRunner;
  networkOpen(): boolean;
  /** An RCU task or an RCU connect call is in progress. */
  rcuBusy(): boolean;
  /** The working flag both workspaces honour; they refresh on each change. */
  setWorking(flag: boolean): void;
  refreshLocalAddresses(preferred?: string): Promise<void>;
  setTargetIP(text: string): void;
  /** The saved record `direct`, if any. */
  saved(): unknown;
  /** Stores the record `direct`; written with the next save. */
  store(record: DirectConfig): void;
  requestSave(): void;
  saveNow(): Promise<void>;
}

export interface DirectPanel {
  readonly element: HTMLElement;
  working(): boolean;
  /** "刷新网卡" of either card. */
  refreshAdapters(): Promise<void>;
  /** Re-applies the enabling rules. */
  render(): void;
  /** Loads the saved record, the adapters and the status. */
  start(): Promise<void>;
}

const kDefaults = { pc: "192.168.160.100", mask: "255.255.0.0", rcu: "192.168.160.105" };
const kNotice = "进入直连会修改所选以太网卡的 IPv4 配置，可能中断该网卡的现有通信。退出直连或正常关闭工具时恢复原配置。";

function button(id: string, text: string, className = "button button--small"): HTMLButtonElement {
  const b = element("button", { id, className, text });
  b.type = "button";
  return b;
}

function field(label: string, control: HTMLElement): HTMLElement {
  return element("label", { className: "field" }, element("span", { className: "field-label", text: label }), control);
}

export function mountDirectPanel(container: HTMLElement, host: DirectPanelHost): DirectPanel {
  const adapter = element("select", { id: "direct-adapter" });
  adapter.append(new Option("请选择网卡", ""));
  const refresh = button("direct-refresh", "刷新网卡", "button button--small button--quiet");
  const pc = element("input", { id: "direct-pc", attrs: { type: "text", spellcheck: "false", autocomplete: "off" } });
  const mask = element("input", { id: "direct-mask", attrs: { type: "text", spellcheck: "false", autocomplete: "off" } });
  const target = element("input", { id: "direct-target", attrs: { type: "text", spellcheck: "false", autocomplete: "off" } });
  pc.value = kDefaults.pc;
  mask.value = kDefaults.mask;
  target.value = kDefaults.rcu;
  const apply = button("direct-apply", "应用并进入直连", "button button--small button--primary");
  const restore = button("direct-restore", "退出直连并恢复网卡", "button button--small button--danger");
  const defaults = button("direct-defaults", "恢复默认参数");
  const status = element("p", { id: "direct-status", className: "direct-status", text: kStatusIdle, attrs: { role: "status" } });
  restore.disabled = true;

  const details = element(
    "details",
    { className: "direct-details" },
    element("summary", { text: "网线直连配置" }),
    element("p", { className: "direct-notice", text: kNotice }),
    element("div", { className: "field-row" }, field("直连以太网卡", adapter), refresh),
    element("div", { className: "field-grid direct-fields" }, field("PC 静态 IP", pc), field("子网掩码", mask), field("RCU 目标 IP", target)),
    element("div", { className: "direct-actions" }, apply, restore, defaults),
    status,
  );
  container.replaceChildren(details);

  // `missing`: the remembered adapter is no longer listed (explained until the user chooses).
  const s = { status: null as DirectStatus | null, working: false, ready: false, missing: false };
  const kMissing = "上次选择的网卡不存在，请重新选择；不会自动修改其他网卡。";

  function chosen(): string {
    return adapter.value;
  }

  function record(): DirectConfig {
    return { AdapterID: chosen(), PCIP: pc.value, Mask: mask.value, TargetIP: target.value };
  }

  function storeAndRequest(): void {
    host.store(record());
    host.requestSave();
  }

  async function saveNow(): Promise<void> {
    host.store(record());
    await host.saveNow();
  }

  // ---- enabling ----
  function render(): void {
    const st = s.status;
    const busy = s.working || host.rcuBusy();
    const locked = !!st && (st.Active || st.Recovery || st.Busy);
    for (const el of [adapter, pc, mask, target, defaults]) el.disabled = busy || locked;
    apply.disabled = !s.ready || chosen() === "" || busy || host.networkOpen() || locked;
    restore.disabled = !st || !(st.Active || st.Recovery) || busy || st.Busy;
    refresh.disabled = busy;
  }

  // ---- status and lists ----
  async function readStatus(): Promise<void> {
    try {
      const st = await host.app.DirectNetworkStatus();
      s.status = st;
      let preview = null;
      if (wantsPreview(st, chosen())) {
        try {
          preview = await host.app.DirectNetworkPreview(chosen());
        } catch (err) {
          preview = { error: errorText(err) };
        }
      }
      status.textContent = (s.missing ? `${kMissing}\n` : "") + statusText(st, preview);
    } catch (err) {
      status.textContent = `无法读取网卡配置：${errorText(err)}`;
    }
  }

  /** Rebuilds the adapter list; `choose` (else the previous choice) stays chosen when listed. */
  async function fillAdapters(choose = chosen()): Promise<void> {
    const adapters = (await host.app.DirectNetworkAdapters()) ?? [];
    adapter.replaceChildren(new Option("请选择网卡", ""), ...adapters.map((a) => new Option(adapterLabel(a), a.ID)));
    adapter.value = adapters.some((a) => a.ID === choose) ? choose : "";
    s.missing = choose !== "" && adapter.value === "";
    if (s.missing) status.textContent = kMissing;
  }

  /** One working period: ignored while one runs; always ends with a fresh status. */
  async function period(work: () => Promise<void>): Promise<void> {
    if (s.working) return;
    s.working = true;
    host.setWorking(true);
    render();
    try {
      await host.run(work);
    } finally {
      await readStatus();
      s.working = false;
      host.setWorking(false);
      render();
    }
  }

  async function refreshAdapters(): Promise<void> {
    await period(async () => {
      await fillAdapters();
      await host.refreshLocalAddresses();
      s.ready = true;
      host.banner.show("网卡列表和配置状态已刷新", "success");
    });
  }

  async function applyDirect(): Promise<void> {
    const config = record();
    if (!config.AdapterID) throw new Error("请选择连接 RCU 的以太网卡");
    if (host.networkOpen()) throw new Error("请先停止网络任务并关闭网络");
    const current = await host.app.DirectNetworkPreview(config.AdapterID);
    if (!(await host.confirm.ask("应用网线直连配置？", applyQuestion(current, config.PCIP, config.Mask, config.TargetIP)))) return;
    await saveNow();
    await host.app.DirectNetworkApply(config);
    await fillAdapters(config.AdapterID);
    await host.refreshLocalAddresses(config.PCIP);
    host.setTargetIP(config.TargetIP);
    await saveNow();
    host.banner.show("直连配置已应用，请点击打开网络搜索 RCU", "success");
  }

  async function restoreDirect(): Promise<void> {
    await readStatus();
    const st = s.status;
    if (!st?.Original) throw new Error(st?.Message || "恢复备份不可用，请检查备份文件");
    const force = st.Changed || st.Recovery;
    if (!(await host.confirm.ask("退出直连并恢复网卡？", restoreQuestion(st.Original, force)))) return;
    if (host.networkOpen()) await host.app.RCUClose();
    await host.app.DirectNetworkRestore(force);
    await fillAdapters();
    await host.refreshLocalAddresses();
    await saveNow();
    host.banner.show("原网卡配置已恢复，直连参数已保留", "success");
  }

  details.addEventListener("click", (e) => {
    const b = (e.target as Element).closest<HTMLButtonElement>("button");
    if (!b || b.disabled) return;
    if (b === refresh) void refreshAdapters();
    else if (b === apply) void period(applyDirect);
    else if (b === restore) void period(restoreDirect);
    else if (b === defaults) {
      pc.value = kDefaults.pc;
      mask.value = kDefaults.mask;
      target.value = kDefaults.rcu;
      storeAndRequest();
    }
  });
  adapter.addEventListener("change", () => {
    s.missing = false;
    storeAndRequest();
    void period(async () => undefined);
  });
  for (const input of [pc, mask, target]) input.addEventListener("change", storeAndRequest);

  async function start(): Promise<void> {
    const saved = host.saved();
    if (isRecord(saved)) {
      if (typeof saved.PCIP === "string") pc.value = saved.PCIP;
      if (typeof saved.Mask === "string") mask.value = saved.Mask;
      if (typeof saved.TargetIP === "string") target.value = saved.TargetIP;
    }
    const savedAdapter = isRecord(saved) && typeof saved.AdapterID === "string" ? saved.AdapterID : "";
    try {
      await fillAdapters(savedAdapter);
      s.ready = true;
      await readStatus();
    } catch (err) {
      status.textContent = `无法读取网卡配置：${errorText(err)}`;
    }
    const st = s.status;
    if (st && (st.Recovery || st.Busy || st.Active)) details.open = true;
    if (st?.Recovery) host.banner.show("发现上次直连的恢复备份，请在网线直连配置中恢复原网卡配置", "warning");
    render();
  }

  render();
  return { element: details, working: () => s.working, refreshAdapters, render, start };
}
