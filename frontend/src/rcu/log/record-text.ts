// The texts a log record is shown with: its table cells and its detail.

import type { RCULogRecord } from "../../backend-api";
import { hexDumpLines } from "./hex-dump";

export const kDetailInitial = "选择记录查看解析字段和原始载荷。";
export const kDetailCleared = "当前视图已清空，原始文件保留。";
export const kGapNote = "SN 不连续，可能存在缺失记录";

/** The SN cell: the number, preceded by "⚠ " where the sequence has a gap. */
export function snText(r: RCULogRecord): string {
  return r.sn_gap ? `⚠ ${r.sn}` : String(r.sn);
}

/** The cells of the record table: SN, 时间, 类型, 子事件, 内容. */
export function recordCells(r: RCULogRecord): [string, string, string, string, string] {
  return [snText(r), r.timestamp, r.log_type_name, r.sub_event_name, r.detail_text];
}

/**
 * The detail pane: the decoded values as indented JSON, the payload's hex dump, the frame's
 * place in the stream, then the parser's warning and the gap note where they apply.
 */
export function recordDetail(r: RCULogRecord): string {
  const lines = [
    JSON.stringify(r.detail ?? {}, null, 2),
    "",
    "原始载荷 HEX / ASCII",
    ...hexDumpLines(r.raw_payload ?? ""),
    "",
    `偏移 ${r.frame_offset} / 帧长 ${r.frame_length}`,
  ];
  if (r.parse_warning) lines.push(`提示：${r.parse_warning}`);
  if (r.sn_gap) lines.push(kGapNote);
  return lines.join("\n");
}
