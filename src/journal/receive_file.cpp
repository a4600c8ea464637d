/*
 * Moves received chunks from the caller's thread to a file through a queue that a background task
 * empties in batches. The lock mu_ is held for queue work but not during file access, so a slow
 * disk does not hold up record(). An error stays in the session: it stops further queueing, ends
 * the task, and is handed to the report and to whoever stops the session.
 */
#include "journal/receive_file.h"

#include <condition_variable>
#include <thread>

#include "platform/buffered_writer.h"

struct ReceiveFile::Session {
  Opener opener;
  Report report;
  std::thread task;

  // Guarded by ReceiveFile::mu_.
  std::deque<Bytes> queue;
  // Also counts the batch being written, until it is on file, so the limit covers all chunks held
  // in memory.
  size_t bytes = 0;
  std::optional<Error> err;
  bool stop = false;
  std::condition_variable stopped;  // signals `stop` to the task
};

namespace {

// Both failures in one error, the first one's text first (one per line).
Error joinErrors(const std::optional<Error>& first, const Error& second) {
  if (!first) return second;
  return Error(first->message() + "\n" + second.message(), second);
}

// Opens the batch's file. On Windows another program may hold the file in a conflicting sharing
// mode for a moment; such opens are retried for a while. No Linux open fails that way, so there
// the loop runs once unless a test opener reports the sharing violation.
Result<std::unique_ptr<WritableFile>> openReceiveFile(const ReceiveFile::Opener& opener) {
  auto first = std::chrono::steady_clock::now();
  for (;;) {
    auto file = opener();
    if (file || !file.error().is(ErrorCode::SharingViolation) ||
        std::chrono::steady_clock::now() - first >= ReceiveFile::kSharingRetryWindow) {
      return file;
    }
    std::this_thread::sleep_for(ReceiveFile::kSharingRetryPause);
  }
}

Status writeReceiveBatch(const ReceiveFile::Opener& opener, const std::deque<Bytes>& chunks) {
  auto file = openReceiveFile(opener);
  if (!file) return fail(file.error());
  BufferedWriter writer(**file, ReceiveFile::kBufferBytes);
  Status s = ok();
  for (const Bytes& chunk : chunks) {
    if (s = writer.write(chunk); !s) break;
  }
  if (s) s = writer.flush();
  Status closed = (*file)->close();
  if (!s && !closed) return fail(joinErrors(s.error(), closed.error()));
  return s ? closed : s;
}

}  // namespace

ReceiveFile::~ReceiveFile() { (void)stop(); }

Status ReceiveFile::prepare(const std::filesystem::path& path) {
  auto file = openWritable(path, OpenMode::Append, 0600);
  if (!file) return fail(file.error());
  return (*file)->close();
}

ReceiveFile::Opener ReceiveFile::appendTo(const std::filesystem::path& path) {
  return [path] { return openWritable(path, OpenMode::AppendExisting, 0600); };
}

void ReceiveFile::record(ByteView data) {
  if (data.empty()) return;
  std::lock_guard lock(mu_);
  Session* s = session_.get();
  if (s == nullptr || s->err) return;
  // The overhead bounds tiny chunks too: one byte counts as 65, so 258111 such chunks fit and the
  // next is refused. After that nothing more is taken, which keeps a gap out of the middle of the
  // file.
  if (s->bytes + data.size() + kChunkOverheadBytes > kQueueLimitBytes) {
    s->err = Error(ErrorCode::QueueFull, kReceiveQueueFull);
    return;
  }
  s->queue.emplace_back(data.begin(), data.end());
  s->bytes += data.size() + kChunkOverheadBytes;
}

void ReceiveFile::startLocked(Opener opener, Report report) {
  auto session = std::make_shared<Session>();
  session->opener = std::move(opener);
  session->report = std::move(report);
  {
    std::lock_guard lock(mu_);
    session_ = session;
  }
  session->task = std::thread([this, session] { run(*session); });
}

Status ReceiveFile::stopLocked() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(mu_);
    // Taking the session out first makes record() ignore new data. The lock must be free again
    // before the join, because the task needs it to finish.
    session.swap(session_);
    if (!session) return ok();
    session->stop = true;
  }
  session->stopped.notify_one();
  session->task.join();
  std::lock_guard lock(mu_);
  if (session->err) return fail(*session->err);
  return ok();
}

Status ReceiveFile::stop() {
  auto control = lockControl();
  return stopLocked();
}

void ReceiveFile::run(Session& s) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextTick = Clock::now() + kBatchInterval;
  std::unique_lock lock(mu_);
  for (;;) {
    s.stopped.wait_until(lock, nextTick, [&] { return s.stop; });
    bool stopping = s.stop;
    if (!stopping) {
      nextTick += kBatchInterval;
      // After a slow batch the schedule restarts from now, so missed ticks are not made up in a
      // burst.
      if (nextTick <= Clock::now()) nextTick = Clock::now() + kBatchInterval;
    }
    // The stop flag was read under this same lock, so the last batch holds everything queued
    // before the stop.
    std::deque<Bytes> chunks;
    chunks.swap(s.queue);
    bool failed = s.err.has_value();
    if (!chunks.empty()) {
      lock.unlock();
      Status written = writeReceiveBatch(s.opener, chunks);
      lock.lock();
      if (!written) {
        // record() may have set the queue-full error during the write; both texts are then kept.
        s.err = joinErrors(s.err, written.error());
        s.queue.clear();
        s.bytes = 0;
        break;
      }
      for (const Bytes& chunk : chunks) s.bytes -= chunk.size() + kChunkOverheadBytes;
    }
    if (stopping || failed) break;
  }
  std::optional<Error> err = s.err;
  lock.unlock();
  // Runs on the task's thread without mu_. The callback must not stop the session or wait for the
  // control lock, since stopLocked() joins this thread while its caller holds that lock.
  if (err && s.report) s.report(*err);
}
