// What a session is exported as, and its hexadecimal view:
//   CSV   UTF-8 with a byte order mark; SN, 时间, 主类型, 子事件, 详情摘要, 原始载荷(Hex)
//   JSON  the records as an array of RCULogRecord objects, indented by two blanks
//   view  lines "%08X  %-47s  %s\n" of up to 16 bytes, with host addresses, a new line at
//         the start of each received block
// The raw export (the raw bytes with a description file) is the history's writeRCURaw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "rculog/log_record.h"
#include "rculog/read_session.h"
#include "rculog/record_list.h"

inline constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
inline constexpr char kBadViewRange[] = "查看范围无效";
inline constexpr int64_t kMaxViewBytes = 65536;

// Creates or truncates `path` and writes the CSV export of `records`; returns the first error
// of writing, flushing or closing.
Status writeRecordsCsv(const std::filesystem::path& path, const RCULogRecords& records);

// The JSON export's text.
std::string recordsJson(const RCULogRecords& records);

// RCURaw: the view of session.Raw from `offset` for up to `length` bytes (to the end of Raw at
// most). kBadViewRange unless 0 ≤ offset ≤ size of Raw and 1 ≤ length ≤ 65536; an offset at
// the end gives an empty text.
Result<std::string> hexView(const RCUSession& session, int64_t offset, int64_t length);
