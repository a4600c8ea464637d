// Sustained serial receive through a pseudo-terminal, far above any baud rate, with everything
// the product does per chunk: the App's link shows every read as an "rx" line that goes to the
// session journal (a real file) and to an event sink that serialises each event to JSON as the
// bridge does, and hands it to the receive-data recorder (a real file).
//
// A writer thread plays the device: 64-byte writes paced to 2 MB/s for a few seconds, then an
// unpaced burst. A receive task that blocked would let the terminal's buffer fill and the
// writer's write() calls stall, so the writer's longest write and its lag behind the schedule
// show whether the reads ever waited.
//
// Baseline, measured in the same run: the same writer against a reader that only reads the port
// into a 64 KiB buffer and throws the bytes away (what the kernel and the port cost by
// themselves). CPU is the whole process (user + system, all threads) per MB received.
//
// Every run checks that nothing was lost: the bytes of the "rx" events, of the journal's "rx"
// lines and of the recording all equal the bytes written, and the recording equals them byte
// for byte. A mismatch makes the program exit with status 1.
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/app_testing.h"
#include "base/json.h"
#include "journal/receive_file.h"
#include "journal/session_log.h"
#include "link/link.h"
#include "link/pty_testing.h"
#include "platform/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kChunkBytes = 64;
constexpr double kPacedBytesPerSecond = 2e6;
constexpr auto kPacedDuration = 5s;
constexpr size_t kBurstBytes = 32 * 1024 * 1024;
constexpr auto kPaceTick = 1ms;
constexpr auto kDrainTimeout = 60s;
constexpr int kBaud = 115200;  // any rate: a pseudo-terminal ignores it

// The device's stream: byte i of the whole run, so that the recording can be compared.
uint8_t streamByte(size_t i) { return uint8_t((i * 131) ^ (i >> 9)); }

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct WriterFigures {
  size_t bytes = 0;
  Clock::duration elapsed{};
  Clock::duration longestWrite{};
  Clock::duration worstLag{};  // how far the writer fell behind its schedule (paced only)
};

// Writes `total` bytes of the stream, from byte `first` on, in 64-byte writes; paced to
// `bytesPerSecond` when it is above 0.
WriterFigures writeStream(TestPty& pty, size_t first, size_t total, double bytesPerSecond) {
  WriterFigures f;
  Bytes chunk(kChunkBytes);
  const auto start = Clock::now();
  while (f.bytes < total) {
    size_t due = total;
    if (bytesPerSecond > 0) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      due = std::min(total, size_t(elapsed * bytesPerSecond) + kChunkBytes);
      if (due <= f.bytes) {
        std::this_thread::sleep_for(kPaceTick);
        continue;
      }
      const auto lag = Clock::now() - (start + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(double(f.bytes) / bytesPerSecond)));
      f.worstLag = std::max(f.worstLag, lag);
    }
    while (f.bytes < due) {
      const size_t n = std::min(kChunkBytes, total - f.bytes);
      for (size_t i = 0; i < n; ++i) chunk[i] = streamByte(first + f.bytes + i);
      const auto before = Clock::now();
      pty.write(ByteView(chunk).first(n));
      f.longestWrite = std::max(f.longestWrite, Clock::now() - before);
      f.bytes += n;
    }
  }
  f.elapsed = Clock::now() - start;
  return f;
}

struct Phase {
  const char* name;
  WriterFigures writer;
  double cpu = 0;
};

void print(const Phase& p, const Phase* baseline) {
  const double mb = double(p.writer.bytes) / 1e6;
  const double seconds = std::chrono::duration<double>(p.writer.elapsed).count();
  const double cpuMsPerMB = p.cpu * 1e3 / mb;
  std::printf("%-18s %8.1f MB %8.2f MB/s %8.2f ms CPU/MB  longest write %7.3f ms", p.name, mb, mb / seconds, cpuMsPerMB,
              std::chrono::duration<double, std::milli>(p.writer.longestWrite).count());
  if (p.writer.worstLag > Clock::duration::zero()) {
    std::printf("  worst lag %7.3f ms", std::chrono::duration<double, std::milli>(p.writer.worstLag).count());
  }
  if (baseline != nullptr) {
    std::printf("  CPU/MB vs baseline %.1fx", cpuMsPerMB / (baseline->cpu * 1e3 / (double(baseline->writer.bytes) / 1e6)));
  }
  std::printf("\n");
}

// The baseline: the port read and thrown away.
Phase runBaseline(const char* name, double bytesPerSecond, size_t total) {
  TestPty pty;
  auto port = openSerialPort(pty.path(), kBaud);
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().message().c_str());
    std::exit(1);
  }
  std::atomic<size_t> received = 0;
  std::jthread reader([&] {
    Bytes buffer(Link::kReadBufferBytes);
    while (auto n = (*port)->read(buffer)) received += *n;
  });
  const double cpuBefore = cpuSeconds();
  Phase p{name, writeStream(pty, 0, total, bytesPerSecond)};
  const auto deadline = Clock::now() + kDrainTimeout;
  while (received.load() < total && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  p.cpu = cpuSeconds() - cpuBefore;
  (*port)->close();
  return p;
}

// Counts what reaches the page: every event serialised as the bridge would send it.
struct PageSink {
  std::atomic<size_t> rxBytes = 0;
  std::atomic<size_t> rxLines = 0;
  std::atomic<size_t> jsonBytes = 0;
  std::atomic<size_t> errors = 0;

  void operator()(std::string_view name, const Json& args) {
    jsonBytes += toJson(Json{{"event", name}, {"args", args}}).size();
    if (name != "log") return;
    const Json& line = args.at(0);
    const std::string& kind = line.at("Kind").get_ref<const std::string&>();
    if (kind == "rx") {
      rxBytes += (line.at("Text").get_ref<const std::string&>().size() + 1) / 3;
      ++rxLines;
    } else if (kind == "error") {
      ++errors;
    }
  }
};

// The "rx" bytes in a journal file.
size_t journalRxBytes(const std::filesystem::path& path) {
  std::ifstream in(path);
  size_t bytes = 0;
  for (std::string line; std::getline(in, line);) {
    auto record = parseJson(line);
    if (record && record->value("Kind", "") == "rx") bytes += (record->value("Text", "").size() + 1) / 3;
  }
  return bytes;
}

bool check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "LOST DATA: %s\n", what);
  return ok;
}

// The product path: paced, then a burst, through one App and one link.
bool runLink(const Phase& pacedBaseline, const Phase& burstBaseline, size_t pacedBytes) {
  TempDir dir;
  PageSink sink;
  TestPty pty;
  std::filesystem::path journalPath;
  const auto recording = dir.path() / "receive.bin";
  {
    App app(dir.path().string());
    auto journal = SessionLog::open(dir.path() / "logs");
    if (!journal) return check(false, "journal could not be opened");
    journalPath = (*journal)->path();
    app.TestUseJournal(std::move(*journal));
    app.setEmit(std::ref(sink));

    ReceiveFile& recorder = AppTestPeer::receiveFile(app);
    if (!ReceiveFile::prepare(recording)) return check(false, "recording could not be created");
    {
      auto control = recorder.lockControl();
      recorder.startLocked(ReceiveFile::appendTo(recording), [](const Error& e) {
        std::fprintf(stderr, "recorder: %s\n", e.message().c_str());
      });
    }
    Json request = {{"Mode", "serial"}, {"Port", pty.path()}, {"AppBaud", kBaud}};
    if (auto connected = app.methods().call("Connect", Json::array({request})); !connected) {
      return check(false, connected.error().message().c_str());
    }

    auto waitReceived = [&](size_t total) {
      const auto deadline = Clock::now() + kDrainTimeout;
      while (sink.rxBytes.load() < total && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    };
    double cpuBefore = cpuSeconds();
    Phase paced{"link, 2 MB/s", writeStream(pty, 0, pacedBytes, kPacedBytesPerSecond)};
    waitReceived(pacedBytes);
    paced.cpu = cpuSeconds() - cpuBefore;
    print(paced, &pacedBaseline);

    cpuBefore = cpuSeconds();
    Phase burst{"link, unpaced", writeStream(pty, pacedBytes, kBurstBytes, 0)};
    waitReceived(pacedBytes + kBurstBytes);
    burst.cpu = cpuSeconds() - cpuBefore;
    print(burst, &burstBaseline);
    std::printf("%zu rx lines (%.1f bytes per read), %.1f MB of event JSON\n", sink.rxLines.load(),
                double(sink.rxBytes.load()) / double(sink.rxLines.load()), double(sink.jsonBytes.load()) / 1e6);

    (void)app.methods().call("Disconnect", Json::array());
    if (Status stopped = recorder.stop(); !stopped) return check(false, stopped.error().message().c_str());
    app.shutdown();
    app.closeJournal();
  }

  const size_t total = pacedBytes + kBurstBytes;
  std::ifstream in(recording, std::ios::binary);
  const Bytes recorded{std::istreambuf_iterator<char>(in), {}};
  bool same = recorded.size() == total;
  for (size_t i = 0; same && i < total; ++i) same = recorded[i] == streamByte(i);
  bool ok = check(sink.rxBytes.load() == total, "rx events do not hold every byte written");
  ok = check(sink.errors.load() == 0, "error lines were logged") && ok;
  ok = check(journalRxBytes(journalPath) == total, "journal rx lines do not hold every byte written") && ok;
  ok = check(same, "the recording differs from the bytes written") && ok;
  if (ok) std::printf("all %.1f MB in rx events, journal and recording\n", double(total) / 1e6);
  return ok;
}

}  // namespace

int main() {
  const size_t pacedBytes = size_t(kPacedBytesPerSecond * std::chrono::duration<double>(kPacedDuration).count());
  const Phase pacedBaseline = runBaseline("baseline, 2 MB/s", kPacedBytesPerSecond, pacedBytes);
  print(pacedBaseline, nullptr);
  const Phase burstBaseline = runBaseline("baseline, unpaced", 0, kBurstBytes);
  print(burstBaseline, nullptr);
  return runLink(pacedBaseline, burstBaseline, pacedBytes) ? 0 : 1;
}
