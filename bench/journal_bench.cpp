// SessionLog::record from 8 threads: per-call latency (p50, p99, max), calls per second, and the
// growth of resident memory, in two settings:
//   stalled — the journal's file blocks every write, so the queue fills to its 16 MiB limit and
//             every later record is refused (the fast refusal path);
//   writing — a real journal file in the temporary folder.
// Baseline, measured in the same run: the same threads copying the same text into one shared
// string under one mutex, i.e. the least that handing a line to another thread through a lock
// costs. Ratios are against its p50 and its throughput.
//
// Each benchmark runs once (one burst); the figures are in its counters:
//   p50_ns, p99_ns, max_ns   latency of one call
//   calls_per_s              all calls of all threads over the wall time of the burst
//   refused                  calls refused with the queue-full error
//   rss_growth_MiB           peak resident memory during the burst (sampled every ms) minus
//                            resident memory before, less the latency records
//                            (the journal's queue is bounded by 16 MiB of accounted records)
//   p50_vs_baseline, throughput_vs_baseline
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "journal/session_log.h"
#include "platform/files.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 100'000;

// A typical "rx" line: 32 received bytes as hex (95 characters).
std::string rxText() {
  Bytes b(32);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 37);
  return hexBytes(b);
}

// Resident memory now, in KiB (/proc/self/statm).
long residentKiB() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Samples resident memory every millisecond until destroyed; peak() is the highest sample.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_.load()) {
            long now = residentKiB();
            if (now > peak_.load()) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~PeakSampler() { stop(); }
  long stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return std::max(peak_.load(), residentKiB());
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

// A file whose writes wait until release().
class StalledFile : public WritableFile {
 public:
  Status write(ByteView) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    return ok();
  }
  Status sync() override { return ok(); }
  Status close() override { return ok(); }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

struct Burst {
  std::vector<int64_t> latenciesNs;  // all calls, all threads
  double seconds = 0;
  long refused = 0;
  double rssGrowthMiB = 0;
};

// Runs kThreads threads that each call `call` kCallsPerThread times; `call` returns false for a
// refused call.
template <typename Call>
Burst runBurst(Call call) {
  std::vector<std::vector<int64_t>> perThread(kThreads);
  std::atomic<long> refused{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (auto& lat : perThread) lat.reserve(kCallsPerThread);  // the benchmark's own memory
  ::malloc_trim(0);  // hand back what earlier runs freed, so that growth shows as growth
  long rssBefore = residentKiB();
  PeakSampler sampler;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int64_t>& lat = perThread[size_t(t)];
      ++ready;
      while (!go.load()) std::this_thread::yield();
      long myRefused = 0;
      for (int i = 0; i < kCallsPerThread; ++i) {
        auto t0 = Clock::now();
        bool accepted = call();
        auto t1 = Clock::now();
        lat.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        if (!accepted) ++myRefused;
      }
      refused += myRefused;
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  auto start = Clock::now();
  go = true;
  for (auto& th : threads) th.join();
  long rssPeak = sampler.stop();

  Burst b;
  b.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  b.refused = refused.load();
  // The latency vectors are reserved before the first sample, but their pages become resident
  // only as they fill (8 bytes per call): take those out.
  long latencyKiB = long(kThreads) * kCallsPerThread * 8 / 1024;
  b.rssGrowthMiB = double(rssPeak - rssBefore - latencyKiB) / 1024.0;
  for (auto& v : perThread) b.latenciesNs.insert(b.latenciesNs.end(), v.begin(), v.end());
  std::sort(b.latenciesNs.begin(), b.latenciesNs.end());
  return b;
}

int64_t percentile(const std::vector<int64_t>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
}

struct Baseline {
  double p50Ns = 0;
  double callsPerS = 0;
};

Baseline& baseline() {
  static Baseline b;
  return b;
}

void report(benchmark::State& state, const Burst& b) {
  double calls = double(b.latenciesNs.size());
  state.SetIterationTime(b.seconds);
  state.counters["p50_ns"] = double(percentile(b.latenciesNs, 0.50));
  state.counters["p99_ns"] = double(percentile(b.latenciesNs, 0.99));
  state.counters["max_ns"] = double(b.latenciesNs.back());
  state.counters["calls_per_s"] = calls / b.seconds;
  state.counters["refused"] = double(b.refused);
  state.counters["rss_growth_MiB"] = b.rssGrowthMiB;
  if (baseline().p50Ns > 0) {
    state.counters["p50_vs_baseline"] = double(percentile(b.latenciesNs, 0.50)) / baseline().p50Ns;
    state.counters["throughput_vs_baseline"] = calls / b.seconds / baseline().callsPerS;
  }
}

void BM_BaselineLockedCopy(benchmark::State& state) {
  const std::string text = rxText();
  for (auto _ : state) {
    std::mutex mu;
    std::string slot;
    slot.reserve(text.size());
    Burst b = runBurst([&] {
      std::lock_guard lock(mu);
      slot.assign(text);
      return true;
    });
    baseline() = {double(percentile(b.latenciesNs, 0.50)), double(b.latenciesNs.size()) / b.seconds};
    report(state, b);
  }
}

void BM_RecordWriterStalled(benchmark::State& state) {
  const std::string text = rxText();
  for (auto _ : state) {
    auto file = std::make_unique<StalledFile>();
    StalledFile* stalled = file.get();
    auto log = std::make_unique<SessionLog>(std::move(file), "stalled.jsonl");
    Burst b = runBurst([&] { return bool(log->record("rx", text)); });
    report(state, b);
    stalled->release();
    (void)log->close();
  }
}

void BM_RecordWriterWriting(benchmark::State& state) {
  const std::string text = rxText();
  char tmpl[] = "/tmp/rcu-journal-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = tmpl;
  for (auto _ : state) {
    auto log = SessionLog::open(dir);
    if (!log) {
      state.SkipWithError(log.error().message().c_str());
      break;
    }
    Burst b = runBurst([&] { return bool((*log)->record("rx", text)); });
    auto closeStart = Clock::now();
    Status closed = (*log)->close();
    state.counters["close_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - closeStart).count();
    if (!closed) state.SkipWithError(closed.error().message().c_str());
    state.counters["file_MiB"] = double(std::filesystem::file_size((*log)->path())) / (1 << 20);
    report(state, b);
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_BaselineLockedCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWriterStalled)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWriterWriting)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
