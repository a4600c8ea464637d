// The session journal: every log line of a session, written to disk as JSON lines without ever
// making the caller wait for the disk.
//
// record() appends to an in-memory queue; one background writer per journal writes the queue
// in batches through a 64 KiB buffer, at each tick (at least once a second) and whenever the
// queue holds a buffer's worth, and flushes at each tick and at once after the lines that
// matter most after a crash: errors, and lines recorded with Flush::Now (the start and end of
// a task). When the disk falls
// behind by more than 16 MiB of queued records, new records are refused and the next batch
// begins with a line counting them. A write error (a full disk) holds until the file takes
// writes again: meanwhile every record is refused with it and counted, the error handler is told
// once, and close() returns it. At every tick the writer tries the file again; once it takes a
// line, that line counts the records refused meanwhile (those in the write that failed are lost
// uncounted) and the journal goes on.
//
// Thread rules: record(), setErrorHandler() and close() may be called from any thread at any
// time; they hold the journal's lock only for a few field updates.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/time_format.h"
#include "platform/buffered_writer.h"
#include "platform/files.h"

// The refusal of a record when the queue is full.
inline constexpr char kJournalQueueFull[] = "后台保存队列已满，本条记录未写入文件；通信接收和界面仍继续";
// The refusal of a record once closing has begun.
inline constexpr char kJournalClosed[] = "file already closed";

class SessionLog {
 public:
  static constexpr size_t kQueueLimitBytes = 16 * 1024 * 1024;
  static constexpr size_t kRecordOverheadBytes = 128;  // accounted per record, plus kind and text
  static constexpr size_t kBufferBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kFlushInterval{1000};

  // Opens a new journal each time it is called (a component that keeps one journal per
  // connection is handed one).
  using Opener = std::function<Result<std::unique_ptr<SessionLog>>()>;

  // Creates `folder` (0755) when missing and a new journal file in it (0600) named
  // "communication-<yyyyMMdd-HHmmss>-<random>.jsonl", and starts the writer. Fails with the
  // file system's error.
  static Result<std::unique_ptr<SessionLog>> open(const std::filesystem::path& folder);
  // The opener of new journals in `folder`, through open().
  static Opener openerIn(std::filesystem::path folder);

  // A journal writing to `file` (through the 64 KiB buffer), reported as `path`. Tests hand in
  // files that stall or fail.
  SessionLog(std::unique_ptr<WritableFile> file, std::string path);
  // The same with another tick interval (tests of what reaches the file before a tick).
  SessionLog(std::unique_ptr<WritableFile> file, std::string path, std::chrono::milliseconds flushInterval);

  // Closes the journal (see close()).
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // When a record reaches the file: with the next tick (at most kFlushInterval later), or as
  // soon as the writer has written it. Records of kind "error" are always flushed at once.
  enum class Flush { WithTick, Now };

  // Queues one line {Time: now, Kind: kind, Text: text}. Fails with the write error held now, with
  // kJournalClosed once closing has begun, or with kJournalQueueFull when the queue cannot
  // take the record (it is then counted for the drop line).
  Status record(std::string_view kind, std::string_view text, Flush flush = Flush::WithTick);
  // The same, keeping `text` itself instead of a copy of it (a datagram's line of a few KB).
  Status recordOwned(std::string_view kind, std::string text, Flush flush = Flush::WithTick);

  // Installs the handler that is called, once per failure and without the journal's lock held,
  // with the error; called at once when an error is held now. The handler runs on
  // the writer's thread: it may log elsewhere but must not call close().
  void setErrorHandler(std::function<void(const Error&)> handler);

  // Writes everything queued, flushes and closes the file, and returns the write error held then. Only
  // the first call does the work; every call returns the same outcome.
  Status close();

  // The journal file's path.
  const std::string& path() const { return path_; }

 private:
  struct Entry {
    SystemTime time;  // when the record was accepted
    std::string kind;
    std::string text;
  };

  void run();
  // Writes the queue; true when a record of it asked to be flushed at once.
  bool writeBatch();
  bool failed();
  // After a failure: tries the file again with the line counting the records lost.
  void resume();
  Status writeLine(SystemTime time, std::string_view kind, std::string_view text);
  void setError(const Error& error);

  // Constant after construction.
  const std::string path_;
  const std::chrono::milliseconds flushInterval_;

  // Used only by the writer thread.
  std::unique_ptr<WritableFile> file_;
  BufferedWriter writer_;

  std::mutex mu_;
  std::condition_variable wake_;               // the writer waits on it for kicked_ or stopping_
  std::optional<Error> err_;                   // guarded by mu_: the write error held until resume()
  bool closed_ = false;                        // guarded by mu_: record() refuses from now on
  bool stopping_ = false;                      // guarded by mu_: the writer finishes
  bool kicked_ = false;                        // guarded by mu_: one pending wake-up
  std::deque<Entry> queue_;                    // guarded by mu_
  size_t queuedBytes_ = 0;                     // guarded by mu_
  size_t inflightBytes_ = 0;                   // guarded by mu_
  size_t dropped_ = 0;                         // guarded by mu_: refused or discarded, not yet counted in the file
  bool flushNow_ = false;                      // guarded by mu_: a queued record wants a flush
  std::function<void(const Error&)> onError_;  // guarded by mu_

  std::once_flag closeOnce_;
  std::thread writerThread_;  // last: starts once every field above exists
};
