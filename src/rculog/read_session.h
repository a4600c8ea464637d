// RCUSession: one log or SRAM read-out (or a file loaded from disk) with the bytes that arrived,
// its blocks (RCUSegment) and the records parsed from it; the JSON forms for the page and for
// the description file that is saved beside the raw bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sinks.h"
#include "rculog/log_record.h"
#include "rculog/record_list.h"

// One block of a read, in request order.
struct RCUSegment {
  uint32_t Address = 0;  // host address of the block's first byte
  int64_t Offset = 0;    // where its bytes begin in Raw (for a missing block: would have begun)
  int64_t Length = 0;    // the block's size in bytes
  bool Missing = false;  // the block was not received

  bool operator==(const RCUSegment&) const = default;
};

// A read session. Copies share the three lists (records, segments, raw bytes): a copy handed
// out of the session table costs no copy of a 64 MiB read. The lists are changed only by the
// read that fills them, while the table hands the session out to nobody, and replaced (never
// changed) afterwards; holders of a copy only read them.
struct RCUSession {
  std::string ID;      // creation time in decimal nanoseconds since 1970-01-01 UTC
  std::string Name;    // "MMdd-HHmmss <IP>" for a read, the file's name for a loaded file
  std::string HostID;  // empty for a loaded file
  std::string IP;
  std::string MAC;     // as the host table held it; may be empty
  std::string Kind;    // "log" or "sram"
  std::string Status;  // "读取中", "完整完成", "部分完成", "失败", "已停止" (+"（保存失败）"), "已导入"
  std::string Error;   // why the read did not end completely
  std::string Path;    // the saved or loaded raw file
  uint32_t Address = 0;    // host address of the window's first byte
  int64_t Requested = 0;   // window size in bytes
  int64_t Read = 0;        // bytes received
  std::shared_ptr<RCULogRecords> Records = std::make_shared<RCULogRecords>();
  std::shared_ptr<std::vector<RCUSegment>> Segments = std::make_shared<std::vector<RCUSegment>>();
  std::shared_ptr<Bytes> Raw = std::make_shared<Bytes>();  // missing blocks left out; never serialised
  std::string RawSHA256;   // lower-case hex SHA-256 of Raw once saved; empty otherwise
};

void to_json(Json& j, const RCUSegment& s);
void to_json(OrderedJson& j, const RCUSegment& s);

// The session for the page: every field but Raw; RawSHA256 left out when empty.
void to_json(Json& j, const RCUSession& s);

// Appends the same text as toJson of that object, with the records written straight from them.
void appendSessionJson(std::string& out, const RCUSession& s);
// The arguments of an "rcu-session" event ([session], the text above in a list), written piece
// by piece when read: the final event of a read carries every record, which as one text would
// take sixteen times the raw size. Keeps a copy of the session (its lists shared), whose lists
// must change no more.
std::shared_ptr<const EventTextSource> sessionEventArgs(const RCUSession& s);

// The description file's object, members in the order ID, Name, HostID, IP, MAC, Kind, Status,
// Error, Path, Address, Requested, Read, Records (null), Segments, RawSHA256, with `path` and
// `rawSHA256` in place of the session's own.
OrderedJson sessionDescription(const RCUSession& s, const std::string& path, const std::string& rawSHA256);

// Reads a description file's object (member names matched without regard to case, unknown and
// null members ignored; Records are not read). Fails with the JSON reader's text when a member
// has the wrong kind of value.
Result<RCUSession> decodeSessionDescription(const Json& j);

// A session ID from the current time: decimal nanoseconds since 1970-01-01 UTC, each one
// greater than the last handed out (two sessions made within one clock tick differ).
std::string newSessionID();
