#include "journal/session_log.h"

#include "base/json.h"

namespace {

constexpr char kDropLine[] = "后台日志队列已满，%d 条记录未写入；原始接收与界面缓存继续工作";
constexpr char kResumedLine[] = "日志文件恢复写入，此前 %d 条记录未写入（%s）";

size_t accountedSize(std::string_view kind, std::string_view text) {
  return kind.size() + text.size() + SessionLog::kRecordOverheadBytes;
}

}  // namespace

Result<std::unique_ptr<SessionLog>> SessionLog::open(const std::filesystem::path& folder) {
  if (Status s = makeDirs(folder, 0755); !s) return fail(s.error());
  auto file = createTempFile(folder, "communication-" + fileStamp() + "-*.jsonl", 0600);
  if (!file) return fail(file.error());
  return std::make_unique<SessionLog>(std::move(file->file), file->path.lexically_normal().string());
}

SessionLog::Opener SessionLog::openerIn(std::filesystem::path folder) {
  return [folder = std::move(folder)] { return open(folder); };
}

SessionLog::SessionLog(std::unique_ptr<WritableFile> file, std::string path)
    : SessionLog(std::move(file), std::move(path), kFlushInterval) {}

SessionLog::SessionLog(std::unique_ptr<WritableFile> file, std::string path, std::chrono::milliseconds flushInterval)
    : path_(std::move(path)), flushInterval_(flushInterval), file_(std::move(file)), writer_(*file_, kBufferBytes),
      writerThread_([this] { run(); }) {}

SessionLog::~SessionLog() { (void)close(); }

Status SessionLog::record(std::string_view kind, std::string_view text, Flush flush) {
  // The copy is made before the lock, so that callers contend only for the queue itself.
  return recordOwned(kind, std::string(text), flush);
}

Status SessionLog::recordOwned(std::string_view kind, std::string text, Flush flush) {
  const size_t size = accountedSize(kind, text);
  Entry entry{std::chrono::system_clock::now(), std::string(kind), std::move(text)};
  bool accepted = false, wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail(ErrorCode::Closed, kJournalClosed);
    if (err_) {
      ++dropped_;  // counted for the line that resumes the file
      return fail(*err_);
    }
    if (queuedBytes_ + inflightBytes_ + size > kQueueLimitBytes) {
      ++dropped_;
    } else {
      queue_.push_back(std::move(entry));
      queuedBytes_ += size;
      flushNow_ = flushNow_ || flush == Flush::Now || kind == "error";
      accepted = true;
    }
    // Lines that come one by one (a datagram each) wait for the tick or a buffer's worth: a
    // wake per line would cost the caller a system call and the writer a turn per line.
    wake = !kicked_ && (flushNow_ || !accepted || queuedBytes_ >= kBufferBytes);
    kicked_ = kicked_ || wake;
  }
  if (wake) wake_.notify_one();
  if (!accepted) return fail(ErrorCode::QueueFull, kJournalQueueFull);
  return ok();
}

void SessionLog::setErrorHandler(std::function<void(const Error&)> handler) {
  std::optional<Error> err;
  {
    std::lock_guard lock(mu_);
    onError_ = handler;
    err = err_;
  }
  if (err && handler) handler(*err);
}

Status SessionLog::close() {
  std::call_once(closeOnce_, [this] {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      stopping_ = true;
    }
    wake_.notify_one();
    writerThread_.join();
  });
  std::lock_guard lock(mu_);
  if (err_) return fail(*err_);
  return ok();
}

void SessionLog::run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextTick = Clock::now() + flushInterval_;
  for (;;) {
    bool tick = false, stop = false;
    {
      std::unique_lock lock(mu_);
      wake_.wait_until(lock, nextTick, [&] { return kicked_ || stopping_; });
      stop = stopping_;
      if (!stop && !kicked_) {
        tick = true;
        nextTick += flushInterval_;
        if (nextTick <= Clock::now()) nextTick = Clock::now() + flushInterval_;
      }
      kicked_ = false;
    }
    if (tick && failed()) resume();
    const bool flushNow = writeBatch();
    if (tick || stop || flushNow) {
      if (Status s = writer_.flush(); !s) setError(s.error());
    }
    if (stop) {
      if (Status s = file_->close(); !s) setError(s.error());
      return;
    }
  }
}

bool SessionLog::writeBatch() {
  std::deque<Entry> batch;
  size_t dropped;
  bool failed, flushNow;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
    inflightBytes_ = queuedBytes_;
    queuedBytes_ = 0;
    failed = err_.has_value();
    dropped = failed ? 0 : dropped_;  // while failing, the count waits for resume()
    dropped_ -= dropped;
    if (failed) dropped_ += batch.size();
    flushNow = flushNow_;
    flushNow_ = false;
  }
  if (!failed) {
    Status s = ok();
    if (dropped > 0) {
      s = writeLine(std::chrono::system_clock::now(), "error", formatMessage(kDropLine, dropped));
    }
    for (size_t i = 0; s && i < batch.size(); ++i) s = writeLine(batch[i].time, batch[i].kind, batch[i].text);
    if (!s) setError(s.error());
  }
  // Free the batch before giving its bytes back to the queue limit.
  batch.clear();
  std::lock_guard lock(mu_);
  inflightBytes_ = 0;
  return flushNow;
}

Status SessionLog::writeLine(SystemTime time, std::string_view kind, std::string_view text) {
  // The text toJson makes of {Time, Kind, Text} in this order, written straight: a datagram's
  // line is kilobytes of hex, and thousands come in a second.
  std::string out;
  out.reserve(text.size() + 96);
  out += "{\"Time\":";
  appendJsonString(out, rfc3339Nano(time));
  out += ",\"Kind\":";
  appendJsonString(out, kind);
  out += ",\"Text\":";
  appendJsonString(out, text);
  out += "}\n";
  return writer_.write(asBytes(out));
}

bool SessionLog::failed() {
  std::lock_guard lock(mu_);
  return err_.has_value();
}

void SessionLog::resume() {
  // What the failed writes left in the buffer is lost; a line cut short by them is ended by the
  // line feed before the line that says how many records the file is missing.
  writer_.discard();
  size_t lost;
  std::string why;
  {
    std::lock_guard lock(mu_);
    lost = dropped_;
    why = err_->message();
  }
  Status s = writer_.write(asBytes(std::string_view("\n")));
  if (s) s = writeLine(std::chrono::system_clock::now(), "error", formatMessage(kResumedLine, lost, why));
  if (s) s = writer_.flush();
  if (!s) {
    writer_.discard();
    return;
  }
  std::lock_guard lock(mu_);
  dropped_ -= lost;
  err_.reset();
}

void SessionLog::setError(const Error& error) {
  std::function<void(const Error&)> handler;
  {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = error;
    handler = onError_;
  }
  if (handler) handler(error);
}
