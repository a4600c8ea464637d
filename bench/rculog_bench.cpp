// Throughput and memory of the RCU log parser over a generated 64 MiB log (the largest read
// window), fed in the read-out's 440-byte blocks and as one buffer, with the records dropped
// after each feed or kept as a read session keeps them. Each mode runs in a child process of
// its own so that its peak memory is its own.
//
// Prints per mode: MB/s (10^6 bytes per second) of CPU time and of wall time, the ratio to a
// baseline measured in the same run (a plain byte sum over the log: the cost of touching the
// bytes), the records found and how much the peak resident memory grew. Modes whose memory
// grows also print what first touching that much fresh memory costs on this machine by itself
// (page faults; expensive on some virtual machines), measured right after the mode.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>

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

double wallSeconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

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

// Parses `log` as `mode` says and prints one line. Runs in a child process.
void run(const Bytes& log, const Mode& mode, double baselineSeconds) {
  const long rssBefore = peakRssKiB();
  const size_t heapBefore = heapInUse();
  const double cpu0 = cpuSeconds(), wall0 = wallSeconds();
  std::vector<RCULogRecord> kept;
  size_t count = 0;
  rcuLogParser parser;
  for (size_t at = 0; at < log.size(); at += mode.piece) {
    const size_t n = std::min(mode.piece, log.size() - at);
    std::vector<RCULogRecord> records = parser.feed(ByteView(log).subspan(at, n), at + n == log.size());
    count += records.size();
    if (mode.keep) kept.insert(kept.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  const double cpu = cpuSeconds() - cpu0, wall = wallSeconds() - wall0;
  const double mb = double(log.size()) / 1e6;
  const long growthKiB = peakRssKiB() - rssBefore;
  std::printf("  %-34s %6.0f MB/s cpu %6.0f MB/s wall %6.1fx baseline  %zu records  %5.0f ns/record  peak RSS +%ld MiB\n",
              mode.name, mb / cpu, mb / wall, cpu / baselineSeconds, count, cpu * 1e9 / double(count), growthKiB / 1024);
  if (mode.keep) {
    const size_t heap = heapInUse() - heapBefore;
    std::printf("  %-34s heap in use with the records kept: %zu MiB, %zu bytes per record (%zu of them the record object)\n", "",
                heap >> 20, heap / count, sizeof(RCULogRecord));
  }
  if (growthKiB > 64 * 1024) {
    kept.clear();
    kept.shrink_to_fit();
    const double touch = firstTouchSeconds(growthKiB);
    std::printf("  %-34s first touch of %ld MiB alone: %.2f s cpu (%.0f%% of the mode's time)\n", "", growthKiB / 1024,
                touch, 100 * touch / cpu);
  }
}

}  // namespace

int main() {
  const Mode modes[] = {
      {"440-byte blocks, records dropped", kBlockBytes, false},
      {"one 64 MiB feed, records dropped", kLogBytes, false},
      {"440-byte blocks, records kept", kBlockBytes, true},
  };
  for (size_t maxData : {48, 160}) {
    Bytes log = generateLog(maxData);
    const double cpu0 = cpuSeconds();
    volatile unsigned sum = std::accumulate(log.begin(), log.end(), 0u);
    (void)sum;
    const double baseline = cpuSeconds() - cpu0;
    std::printf("log of %zu bytes, 0 to %zu data bytes per record; baseline (byte sum) %.0f MB/s\n", log.size(), maxData,
                double(log.size()) / 1e6 / baseline);
    std::fflush(stdout);
    for (const Mode& m : modes) {
      pid_t child = fork();
      if (child == 0) {
        run(log, m, baseline);
        std::fflush(stdout);
        _exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("  %s: failed\n", m.name);
        return 1;
      }
    }
  }
  return 0;
}
