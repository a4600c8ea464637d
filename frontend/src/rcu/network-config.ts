// The network settings as the user typed them, and the `RCUOpen` request built from them.
// Ranges are left to the backend, which validates the request; only the project code is
// parsed here, because its text form (hex, optional "0x") is the page's own.

import type { RCUConfig } from "../backend-api";

/** The controls' texts, as saved in the settings record's `config`. */
export type ConfigTexts = Record<keyof RCUConfig, string>;

export const kConfigMembers: readonly (keyof RCUConfig)[] = [
  "LocalIP",
  "TargetIP",
  "LocalPort",
  "Project",
  "Timeout",
  "Retry",
  "SearchSeconds",
  "SaveDir",
];

export const kProjectCodeError = "项目编码须为 0000～FFFF 的十六进制数";

/** The project code: trimmed, a leading "0x" (any case) removed, then 1 to 4 hex digits. */
export function parseProjectCode(text: string): number {
  let t = text.trim();
  if (/^0x/i.test(t)) t = t.slice(2);
  if (!/^[0-9a-fA-F]{1,4}$/.test(t)) throw new Error(kProjectCodeError);
  return parseInt(t, 16);
}

export function buildConfig(texts: ConfigTexts): RCUConfig {
  return {
    LocalIP: texts.LocalIP.trim(),
    TargetIP: texts.TargetIP.trim(),
    SaveDir: texts.SaveDir.trim(),
    LocalPort: Number(texts.LocalPort),
    Project: parseProjectCode(texts.Project),
    Timeout: Number(texts.Timeout),
    Retry: Number(texts.Retry),
    SearchSeconds: Number(texts.SearchSeconds),
  };
}
