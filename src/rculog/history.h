// The history of read-outs on disk: the history folder, saved reads (a raw .dat file with a
// .meta.json description beside it), the list of files in the folder, and the loading of a
// saved, exported or imported file (raw with or without description, or a JSON record export)
// into a new session.
//
// Saved read, in the history folder:
//   MAC_IP_TIME_ID.dat            the raw bytes (MAC without ":", "UNKNOWN" when empty; TIME
//                                 the local time of saving as yyyyMMdd_HHmmss)
//   MAC_IP_TIME_ID.dat.meta.json  the session without its records, with Path and RawSHA256
// Both are replaced atomically, the description first.
//
// Thread-safe: nothing is kept between calls; the folder is looked up anew each time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time_format.h"
#include "rculog/read_session.h"

// The temporary files of the atomic writes of a save are this prefix and a random number.
inline constexpr char kHistoryTempPrefix[] = ".rcu-log-";

struct RCUHistoryFile {
  std::string Name;  // file name
  std::string Path;  // folder joined with the name
  std::string MAC;   // the name up to its first "_" (all of it without one)
  int64_t Size = 0;  // bytes
};
void to_json(Json& j, const RCUHistoryFile& f);

inline constexpr int64_t kMaxLoadBytes = 64 << 20;
inline constexpr char kHistoryFileMissing[] = "历史文件不存在";

// writeRCURaw: the description (`path` + ".meta.json") and then the raw bytes (`path`), each
// replaced atomically. Returns the raw bytes' digest (lower-case hex SHA-256).
Result<std::string> writeRCURaw(const std::filesystem::path& path, const RCUSession& session);

// rcuLoadFile without registering the session: a JSON export (by the extension ".json", any
// case) becomes the records, with sn_gap worked out again; any other file is raw bytes, with
// the description beside it when there is one (digest and segments checked), parsed as a log
// unless the description says "sram". Errors: "文件超过 64 MiB", "无法读取历史分段信息：…",
// "历史分段信息损坏：…", "历史原始数据与分段信息不匹配", the segment errors, the file system's
// and the JSON reader's texts.
Result<RCUSession> loadRCUFile(const std::filesystem::path& path);

class RCUHistory {
 public:
  // `settingsFile` is the page's settings document, whose network.config.SaveDir names the
  // folder; `defaultFolder` (rcu-logs beside the program) serves when it names none.
  RCUHistory(std::filesystem::path settingsFile, std::filesystem::path defaultFolder);

  // RCUDirectory.
  std::filesystem::path folder() const;

  // saveRCUSession: creates the folder when missing, writes the saved read and sets the
  // session's Path and RawSHA256. A failure leaves the session unchanged.
  Status save(RCUSession& session, SystemTime now = std::chrono::system_clock::now()) const;

  // RCUHistory: the .dat, .bin and .json files of the folder (extension in any case, no
  // .meta.json, no folders, no links leading out of the folder), in name order. A missing
  // folder gives an empty list.
  Result<std::vector<RCUHistoryFile>> list() const;

  // RCULoadHistory (the caller registers the session): `path` must be the Path of a listed
  // file, else kHistoryFileMissing.
  Result<RCUSession> loadListed(const std::string& path) const;

  // RCUHistoryAll (the caller registers the session): the records of every listed file whose
  // MAC part equals `mac` (":" removed, any case; empty = every file), in name order, in one
  // session "全部历史文件". The first file that fails to load fails the whole.
  Result<RCUSession> loadAll(const std::string& mac) const;

 private:
  static Result<std::vector<RCUHistoryFile>> list(const std::filesystem::path& dir);
  // The listed file at `path`, checked to lie inside `dir` once links are resolved.
  static Result<RCUSession> loadInside(const std::filesystem::path& dir, const std::string& path);

  std::filesystem::path settingsFile_;
  std::filesystem::path defaultFolder_;
};
