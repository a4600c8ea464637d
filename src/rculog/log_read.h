// The log and SRAM read-out (RCURead): checks the page's options and starts one host task of
// the RCU network service that reads a window of the host's log ring or of its SRAM in blocks
// of at most 440 bytes over command 0x72, keeps every byte that arrived in a new session of the
// session table, records missing blocks, feeds log bytes to the record parser as they arrive,
// and reports to the page:
//   "rcu-session"        the session, once created ("读取中") and once finished
//   "rcu-records"        session ID, the records parsed since the last report (log reads)
//   "rcu-read-progress"  session ID, bytes read, bytes requested
// at most every 100 ms (unless more than 255 records wait) and at the end. A failed block is
// logged as "0x%08X: <error>"; three failed blocks in a row end the read. Whatever ends the
// read, the bytes, segments and records gathered stay in the session; with AutoSave the
// session is then saved by the given saver.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "rculog/read_session.h"
#include "rculog/session_table.h"
#include "rcunet/rcu_service.h"

struct RCUReadOptions {
  std::string HostID;
  std::string Kind;     // "log" or "sram"
  std::string Address;  // SRAM: first address, hexadecimal, "0x" optional
  int64_t Length = 0;   // bytes; for "log" the most recent Length bytes
  bool All = false;     // "log": the whole area
  bool AutoSave = false;
};
// Member names are matched without regard to case; missing members keep their defaults.
void from_json(const Json& j, RCUReadOptions& o);

inline constexpr int64_t kMaxReadBytes = 64 << 20;
inline constexpr uint16_t kReadBlockBytes = 440;

// The SRAM address text: surrounding white space ignored, "0x"/"0X" optional, hexadecimal
// digits of either case, 32 bits. nullopt for anything else.
std::optional<uint32_t> parseReadAddress(std::string_view text);

// Saves a finished session (the history's saveRCUSession), setting its Path.
using SessionSaver = std::function<Status(RCUSession& session)>;

struct ReadTiming {
  std::chrono::milliseconds flushInterval{100};
  size_t flushRecords = 255;  // a batch larger than this is sent at once
};

// RCURead: the checks in order ("未知读取方式", "读取长度应为 1～64 MiB", "SRAM 地址或长度无效",
// "SRAM 读取需要指定长度"), then RCUService::start with the title "读取日志" or "读取 SRAM",
// whose refusals are returned unchanged. Returns at once; the read runs as the host task.
// `sessions` and `save` must outlive the task.
Status startRCURead(RCUService& service, RCUSessions& sessions, SessionSaver save, const RCUReadOptions& options,
                    ReadTiming timing = {});
