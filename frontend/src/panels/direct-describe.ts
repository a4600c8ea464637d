// Texts of the direct network panel made from the backend's records: an adapter's settings
// (status and confirmations), the adapter list entries and the status text. Pure functions.

import type { DirectAdapter, DirectSnapshot, DirectStatus } from "../backend-api";

export const kStatusIdle = "未进入直连模式；修改参数不会自动修改网卡。";

/** Three lines: the name; the IPv4 mode and addresses; the gateways; the DNS. */
export function describeSnapshot(s: DirectSnapshot): string {
  const addresses = (s.Addresses ?? []).map((a) => `${a.Address}/${a.Prefix}`).join("、");
  const gateways = (s.Gateways ?? []).map((g) => g.Gateway).join("、");
  return [
    s.Name,
    `IPv4：${s.DHCP ? "自动获取（DHCP）" : "静态"} ${addresses}`,
    `网关：${gateways || "无静态网关"}`,
    `DNS：${s.DNSAuto ? "自动获取" : (s.DNS ?? []).join("、")}`,
  ].join("\n");
}

/** An adapter list entry: name, connection state and addresses. */
export function adapterLabel(a: DirectAdapter): string {
  const state = a.Status === "Up" ? "已连接" : a.Status === "Disconnected" ? "未连接" : a.Status;
  return `${a.Name} / ${state} / ${(a.IPs ?? []).join("、")}`;
}

/**
 * The status text. `preview` is consulted only when the status shows no current settings and
 * the adapter's own settings are wanted (idle, an adapter chosen): a snapshot, or an error text.
 */
export function statusText(st: DirectStatus, preview: DirectSnapshot | { error: string } | null): string {
  const lines: string[] = [];
  if (st.Busy) lines.push(st.Message);
  else if (st.Recovery) lines.push("发现尚未恢复的网卡备份，请先恢复原配置。");
  else if (st.Active) lines.push("已进入直连模式。退出直连或正常关闭工具时恢复原配置。");
  else lines.push(kStatusIdle);
  if (st.Original) lines.push("原配置：", describeSnapshot(st.Original));
  if (st.Changed) lines.push("网卡配置发生变化或上次操作未完成，恢复前将再次确认。");
  if (st.Current) lines.push("当前配置：", describeSnapshot(st.Current));
  else if (preview && "error" in preview) lines.push(`无法读取所选网卡：${preview.error}`);
  else if (preview) lines.push("当前配置：", describeSnapshot(preview));
  if (st.Message && !st.Busy) lines.push(st.Message);
  return lines.join("\n");
}

/** Whether the status text wants the chosen adapter's preview. */
export function wantsPreview(st: DirectStatus, adapterID: string): boolean {
  return !st.Current && !st.Active && !st.Recovery && !st.Busy && adapterID !== "";
}

/** The restore question's text: overwrite wording when forced, then the original settings. */
export function restoreQuestion(original: DirectSnapshot, force: boolean): string {
  const lead = force ? "网卡可能已被修改或上次操作未完成。确认覆盖当前配置并恢复以下原配置？" : "将关闭 RCU 网络并恢复以下原配置：";
  return `${lead}\n${describeSnapshot(original)}\nDHCP 恢复自动获取方式，不保证获得原来的租约地址。`;
}

/** The apply question's text. */
export function applyQuestion(current: DirectSnapshot, pc: string, mask: string, rcu: string): string {
  return (
    `${describeSnapshot(current)}\n\n将改为：PC ${pc}，掩码 ${mask}，RCU ${rcu}` +
    "。直连期间移除该网卡的原 IPv4 网关和静态 DNS；现有通信可能中断。退出时恢复，Windows 将请求管理员权限。"
  );
}
