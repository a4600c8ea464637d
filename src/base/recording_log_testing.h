// A LogSink that keeps every line, for tests and tools that check what was logged.
// Thread-safe: lines may arrive from any thread while another reads or waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/sinks.h"

class RecordingLog : public LogSink {
 public:
  struct Line {
    std::string kind;
    std::string text;
  };

  void log(std::string_view kind, std::string_view text) override {
    {
      std::lock_guard lock(mu_);
      lines_.push_back({std::string(kind), std::string(text)});
    }
    cv_.notify_all();
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // The texts of `kind` ("" for every kind), in order.
  std::vector<std::string> texts(std::string_view kind = {}) const {
    std::vector<std::string> out;
    for (const Line& l : lines()) {
      if (kind.empty() || l.kind == kind) out.push_back(l.text);
    }
    return out;
  }

  // How many lines of `kind` begin with `prefix`.
  int count(std::string_view kind, std::string_view prefix) const {
    int n = 0;
    for (const std::string& t : texts(kind)) n += t.starts_with(prefix) ? 1 : 0;
    return n;
  }

  bool has(std::string_view kind, std::string_view text) const {
    const auto all = texts(kind);
    return std::find(all.begin(), all.end(), text) != all.end();
  }

  // Waits up to `timeout` until at least `count` lines of `kind` are there.
  bool waitFor(std::string_view kind, size_t count,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      return size_t(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.kind == kind; })) >=
             count;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Line> lines_;  // guarded by mu_
};
