// The texts of the upgrade tab that depend on the chosen file, the host and the transfer.

import type { RCUFirmware, RCUHost } from "../../backend-api";
import { baseName } from "../../serial/state";
import { thousands } from "../numbers";

export const kSummaryInitial = "尚未选择文件";
export const kDetailsInitial = "请选择主机 APP HEX / IHEX / BIN 或 DAT 配置文件。";
export const kTargetNone = "请选择目标 RCU 主机。";

/** The host's application version, or "未知". */
export function appVersion(host: RCUHost): string {
  return host.Info?.["APP 版本"] || "未知";
}

export function targetLine(host: RCUHost | undefined): string {
  return host ? `目标：${host.IP} · MAC ${host.MAC} · 当前 APP ${appVersion(host)}` : kTargetNone;
}

/** "固件升级：app.bin · 12,345 字节" (or "配置下发：…"). */
export function fileSummary(file: RCUFirmware): string {
  return `${file.Config ? "配置下发：" : "固件升级："}${baseName(file.Path)} · ${thousands(file.Size)} 字节`;
}

/** The four lines of the file's details: path, format (and start), size and blocks, MD5. */
export function fileDetails(file: RCUFirmware): string {
  const start = (file.Start || 0x1000).toString(16).toUpperCase().padStart(4, "0");
  const format = `${file.Format || "BIN"}${file.Config ? "" : ` · APP 起始地址 0x${start}`}`;
  return [
    file.Path,
    format,
    `${file.Size} 字节 · ${file.Blocks} 块`,
    `${file.Config ? "配置文件 MD5 " : "APP 二进制 MD5 "}${file.MD5}`,
  ].join("\n");
}

/** The status line once a file is chosen. */
export function chosenStatus(file: RCUFirmware): string {
  return file.Config
    ? "配置文件已选择，请核对目标主机及配置适用房间，下发完成后主机将重启。"
    : "固件已选择，请核对目标主机及文件适用型号。";
}

/** The confirmation's title and text before a start. */
export function startQuestion(host: RCUHost, file: RCUFirmware): { title: string; text: string } {
  return {
    title: file.Config ? "向所选 RCU 下发配置文件？" : "升级 RCU 主机自身固件？",
    text:
      `${host.IP} / ${host.MAC}，当前 APP ${appVersion(host)}` +
      `${file.Config ? "。配置文件：" : "。固件："}${file.Path}。校验通过后将请求主机重启。`,
  };
}

/** The bar's percentage for `done` of `total` bytes (0 when the total is 0). */
export function percent(done: number, total: number): number {
  return total > 0 ? (done / total) * 100 : 0;
}

/**
 * The status line of a progress event: stage, percentage, bytes, and while a transfer runs
 * (`transferSeconds` given) its rate and the time left at that rate.
 */
export function progressLine(stage: string, done: number, total: number, transferSeconds: number | null): string {
  const pct = total > 0 ? percent(done, total).toFixed(1) : "0";
  let line = `${stage} · ${pct}% · ${thousands(done)} / ${thousands(total)} 字节`;
  if (transferSeconds !== null && done < total) {
    const bytesPerSecond = done / Math.max(0.001, transferSeconds);
    line += ` · ${(bytesPerSecond / 1024).toFixed(1)} KB/s`;
    if (done > 0) line += ` · 剩余约 ${Math.ceil((total - done) / bytesPerSecond)} 秒`;
  }
  return line;
}
