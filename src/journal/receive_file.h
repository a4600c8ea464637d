// The receive-data recorder: appends every raw chunk the serial link receives to a file of the
// user's choice, without making the link wait for the disk.
//
// record() copies the chunk into an in-memory queue; while a recording session runs, its
// background task appends the queue to the file every 100 ms, opening the file for each batch
// and closing it again so that other programs can read it meanwhile. A queue over 16 MiB or a
// failed batch ends the session with an error, which is reported once; the session then stays
// current but takes no data until it is stopped.
//
// Thread rules: record() may be called from any thread at any time. Switching on and off goes
// through the control lock: stopLocked() and startLocked() require the caller to hold the lock
// returned by lockControl() (SetReceiveFile holds it across the save dialog); stop() takes it
// itself. Lock order: the control lock before the App's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/files.h"

// The session's error when the queue would grow over its limit.
inline constexpr char kReceiveQueueFull[] = "接收文件后台队列已满，已停止保存；串口通信继续，请重新勾选后选择文件";

// The text of an open failure caused by another program holding the file in a conflicting
// sharing mode (Windows error 32, ErrorCode::SharingViolation). Linux has no mandatory sharing
// modes, so no real open fails that way; an opener handed to startLocked() may, and the batch
// then retries for up to 1 s.
inline constexpr char kSharingViolation[] =
    "The process cannot access the file because it is being used by another process.";

class ReceiveFile {
 public:
  static constexpr size_t kQueueLimitBytes = 16 * 1024 * 1024;
  static constexpr size_t kChunkOverheadBytes = 64;  // accounted per chunk, plus its length
  static constexpr std::chrono::milliseconds kBatchInterval{100};
  static constexpr size_t kBufferBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kSharingRetryWindow{1000};
  static constexpr std::chrono::milliseconds kSharingRetryPause{25};

  // Opens the file of one batch for appending.
  using Opener = std::function<Result<std::unique_ptr<WritableFile>>()>;
  // Told the session's error when its task ends with one.
  using Report = std::function<void(const Error&)>;

  ReceiveFile() = default;
  // Stops a running session.
  ~ReceiveFile();
  ReceiveFile(const ReceiveFile&) = delete;
  ReceiveFile& operator=(const ReceiveFile&) = delete;

  // Creates `path` when missing (0600), never truncating it, and closes it again: proves that
  // the chosen file can be recorded to. Fails with the system's error.
  static Status prepare(const std::filesystem::path& path);
  // The opener of a real recording: `path` for appending, not created when missing.
  static Opener appendTo(const std::filesystem::path& path);

  // Queues a copy of `data` for the current session. Ignored when no session runs, the session
  // has an error, or `data` is empty. A chunk that would bring the queue over its limit sets the
  // session's error to kReceiveQueueFull and is not kept.
  void record(ByteView data);

  // The control lock that serialises switching on and off.
  std::unique_lock<std::mutex> lockControl() { return std::unique_lock(control_); }

  // Starts a session whose batches open their file with `opener` and which calls `report` with
  // its error when it ends with one. A running session must have been stopped first.
  // Requires the control lock.
  void startLocked(Opener opener, Report report);

  // Ends the current session after its task has written everything queued before the call, and
  // returns the session's error. Without a session, succeeds. Requires the control lock.
  Status stopLocked();

  // stopLocked() under the control lock (shut-down).
  Status stop();

 private:
  struct Session;

  void run(Session& session);

  std::mutex control_;
  std::mutex mu_;
  std::shared_ptr<Session> session_;  // guarded by mu_, as are the queue, size and error inside it
};
