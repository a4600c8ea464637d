// Throughput and memory of the RCU log parser over a generated 64 MiB log (the largest read
// window), fed in the read-out's 440-byte blocks and as one buffer, with the records dropped
// after each feed or kept as a read session keeps them. Every run is a child process of its own
// so that its peak memory is its own.
//
// The modes that drop their records run several times (argument 1, default 7): a shared or
// virtual machine slows single runs down by a third and more when a neighbour is busy, so the
// best and the median run are printed. Per mode: MB/s (10^6 bytes per second) of CPU time, the
// ratio to a baseline measured in the same process (a plain byte sum over the log: the cost of
// touching the bytes), nanoseconds per record and how much the peak resident memory grew. The
// mode that keeps its records also prints the heap they hold and what first touching that much
// fresh memory costs on this machine by itself (page faults; expensive on some virtual machines).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <vector>

#include "rculog/log_frames_testing.h"
#include "rculog/log_parser.h"

namespace {

constexpr size_t kLogBytes = 64u << 20;     // the largest read window
constexpr size_t kBlockBytes = 440;         // one read-out block
constexpr size_t kFramesPerChunk = 10'000;  // generated per call

long peakRssKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds spent touching `kib` KiB of freshly allocated memory, page by page.
double firstTouchSeconds(long kib) {
  constexpr size_t kPageBytes = 4096;
  const size_t bytes = size_t(kib) * 1024;
  const double cpu0 = cpuSeconds();
  auto* memory = static_cast<volatile char*>(std::malloc(bytes));
  for (size_t i = 0; i < bytes; i += kPageBytes) memory[i] = 1;
  const double spent = cpuSeconds() - cpu0;
  std::free(const_cast<char*>(memory));
  return spent;
}

// Bytes the allocator has handed out and not taken back.
size_t heapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A log of records of every type and sub-event with 0 to `maxData` bytes of variable data
// each and garbage between them.
Bytes generateLog(size_t maxData) {
  Bytes log;
  log.reserve(kLogBytes + 64 * 1024);
  for (uint32_t seed = 1; log.size() < kLogBytes; ++seed) {
    Bytes chunk = logtesting::sampleStream(kFramesPerChunk, seed, true, maxData).bytes;
    log.insert(log.end(), chunk.begin(), chunk.end());
  }
  log.resize(kLogBytes);
  return log;
}

struct Mode {
  const char* name;
  size_t piece;  // bytes per feed
  bool keep;     // keep every record, as a read session does
};

// What one run measured; a child process hands it to the parent through a pipe.
struct RunResult {
  double cpuSeconds = 0;      // parsing only
  double baselineSeconds = 0;
  size_t records = 0;
  long rssGrowthKiB = 0;
  size_t heapBytes = 0;       // held by the kept records
  double touchSeconds = 0;    // first touch of rssGrowthKiB alone
};

// Parses `log` as `mode` says. Runs in a child process.
RunResult run(const Bytes& log, const Mode& mode) {
  RunResult result;
  // The first pass maps the log's pages into this process, the second is the baseline.
  for (int pass = 0; pass < 2; ++pass) {
    const double base0 = cpuSeconds();
    volatile unsigned sum = std::accumulate(log.begin(), log.end(), 0u);
    (void)sum;
    result.baselineSeconds = cpuSeconds() - base0;
  }

  const long rssBefore = peakRssKiB();
  const size_t heapBefore = heapInUse();
  std::vector<RCULogRecord> kept;
  rcuLogParser parser;
  const double cpu0 = cpuSeconds();
  for (size_t at = 0; at < log.size(); at += mode.piece) {
    const size_t n = std::min(mode.piece, log.size() - at);
    std::vector<RCULogRecord> records = parser.feed(ByteView(log).subspan(at, n), at + n == log.size());
    result.records += records.size();
    if (mode.keep) kept.insert(kept.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  result.cpuSeconds = cpuSeconds() - cpu0;
  result.rssGrowthKiB = peakRssKiB() - rssBefore;
  if (mode.keep) {
    result.heapBytes = heapInUse() - heapBefore;
    kept.clear();
    kept.shrink_to_fit();
    result.touchSeconds = firstTouchSeconds(result.rssGrowthKiB);
  }
  return result;
}

// Runs `mode` in a child process; false when the child failed.
bool runInChild(const Bytes& log, const Mode& mode, RunResult& result) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const RunResult r = run(log, mode);
    const bool written = write(fds[1], &r, sizeof r) == ssize_t(sizeof r);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  const bool received = child > 0 && read(fds[0], &result, sizeof result) == ssize_t(sizeof result);
  close(fds[0]);
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
  return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void report(const Mode& mode, std::vector<RunResult> runs, size_t logBytes) {
  std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) { return a.cpuSeconds < b.cpuSeconds; });
  const RunResult& best = runs.front();
  const RunResult& median = runs[runs.size() / 2];
  const double mb = double(logBytes) / 1e6;
  long growthKiB = 0;
  for (const RunResult& r : runs) growthKiB = std::max(growthKiB, r.rssGrowthKiB);
  std::printf("  %-34s best %5.0f MB/s (%5.0f ns/record, %5.1fx baseline)  median %5.0f MB/s  of %zu runs  %zu records  peak RSS +%ld MiB\n",
              mode.name, mb / best.cpuSeconds, best.cpuSeconds * 1e9 / double(best.records),
              best.cpuSeconds / best.baselineSeconds, mb / median.cpuSeconds, runs.size(), best.records, growthKiB / 1024);
  if (mode.keep) {
    std::printf("  %-34s heap in use with the records kept: %zu MiB, %zu bytes per record (%zu of them the record object)\n", "",
                best.heapBytes >> 20, best.heapBytes / best.records, sizeof(RCULogRecord));
    std::printf("  %-34s first touch of %ld MiB alone: %.2f s cpu (%.0f%% of the mode's time)\n", "", best.rssGrowthKiB / 1024,
                best.touchSeconds, 100 * best.touchSeconds / best.cpuSeconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const Mode modes[] = {
      {"440-byte blocks, records dropped", kBlockBytes, false},
      {"one 64 MiB feed, records dropped", kLogBytes, false},
      {"440-byte blocks, records kept", kBlockBytes, true},
  };
  for (size_t maxData : {48, 160}) {
    const Bytes log = generateLog(maxData);
    std::printf("log of %zu bytes, 0 to %zu data bytes per record\n", log.size(), maxData);
    std::fflush(stdout);
    for (const Mode& m : modes) {
      std::vector<RunResult> runs(m.keep ? 1 : size_t(repeats));
      for (RunResult& r : runs) {
        if (!runInChild(log, m, r)) {
          std::printf("  %s: failed\n", m.name);
          return 1;
        }
      }
      report(m, std::move(runs), log.size());
      std::fflush(stdout);
    }
  }
  return 0;
}
