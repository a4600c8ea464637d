// directManager: the backup of an adapter's original settings, the lock file that lets one
// instance of the tool at a time manage the direct connection, the status report and the
// verified restore.
//
// Files, in "VXA_RCU_Assistant/direct-network" of the user's configuration folder (mode 0700):
//   owner.lock   locked exclusively on its first byte while this instance manages the
//                adapter; never deleted
//   backup.json  {Version 1, Original, Applied, Phase}, replaced atomically; deleted only by a
//                verified restore or when the adapter is found in its original state again
//
// Thread rules: every member except mu() and run() expects mu() held by the caller; callers
// that need other locks too take mu() first. run() is constant after construction.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "directnet/direct_run.h"
#include "directnet/direct_types.h"
#include "platform/files.h"

inline constexpr char kDirectBusy[] = "另一工具实例正在管理直连网卡，请在原实例中退出直连模式：%w";
inline constexpr char kDirectBackupCorrupt[] = "网卡恢复备份损坏，已停止修改：%w";
inline constexpr char kDirectBackupInvalid[] = "网卡恢复备份无效，已停止修改";
inline constexpr char kDirectChangedSinceApply[] = "网卡配置已变化或上次操作未完成；请确认后恢复原配置";
inline constexpr char kDirectRestoreUnverified[] = "恢复后配置校验未通过，备份已保留，请重试";

// The backup file's record.
struct DirectBackup {
  int64_t Version = 1;
  DirectSnapshot Original;
  // Read back after applying; during a restore, what was found just before it.
  std::optional<DirectSnapshot> Applied;
  std::string Phase;  // "prepared", "active", "restoring": for people reading the file
};

class DirectManager {
 public:
  // `run` defaults to the helper beside the program (netadm_runner.h); `configRoot` to the
  // user's configuration folder.
  explicit DirectManager(DirectRun run = {}, std::filesystem::path configRoot = {});

  std::mutex& mu() { return mu_; }

  // Sets the folder when empty and creates it.
  Status initLocked();
  // Takes the lock file unless held; kDirectBusy when another instance holds it.
  Status acquire();
  // Closes the lock file (if held) and clears the session.
  void release();
  // Reads and checks backup.json; a missing file stays recognisable (ErrorCode::NotFound), an
  // undecodable one is kDirectBackupCorrupt, a decoded one that is not valid kDirectBackupInvalid.
  Result<DirectBackup> load();
  // Replaces backup.json atomically ("backup-*" beside it, synced, renamed).
  Status save(const DirectBackup& backup);
  // Deletes backup.json.
  Status remove();
  // The adapter's settings, read without elevation.
  Result<DirectSnapshot> snapshot(const std::string& adapterID);
  // The state for the page; only a failure to prepare the folder is an error.
  Result<DirectStatus> statusLocked();
  // Puts the original settings back and verifies them; without `force` only when the adapter
  // still shows what was applied. Success deletes the backup and releases the lock; a failure
  // keeps both.
  Status restoreLocked(bool force);

  // True while this process has applied a configuration that it has not restored yet.
  bool session() const { return session_; }
  void setSession(bool session) { session_ = session; }
  // The runner; the adapter listing uses it without mu().
  const DirectRun& run() const { return run_; }
  const std::filesystem::path& dir() const { return dir_; }
  bool holdsLock() const { return lock_ != nullptr; }

 private:
  const DirectRun run_;
  std::mutex mu_;
  std::filesystem::path configRoot_;      // guarded by mu_
  std::filesystem::path dir_;             // guarded by mu_: empty until first use
  std::unique_ptr<FileLock> lock_;        // guarded by mu_
  bool session_ = false;                  // guarded by mu_
};
