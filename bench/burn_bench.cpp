// Upgrade of a 256 KiB image (1024 bytes per write, 4096-byte verify blocks) through the
// simulator, over a pseudo-terminal and through an RCU host's UDP pass-through on loopback:
//   instant replies: frames per second and the time per frame exchange (all of it overhead of
//                    the tool, the simulator and the operating system; target below 0.1 ms);
//   wire time:       at each upgrade rate, total time ÷ the line time of every frame and reply
//                    (target at most 1.01), and the time beyond the line per exchange.
// Baseline, in the same run over the same kind of line: one thread writes the same write
// frames to the port and reads each reply itself (no link, no exchange, no task): what the
// simulator, the pseudo-terminal and the scheduler cost alone. The tool's own share is the
// difference. Every line also gives the median and mean time from a reply's delivery to the
// next frame on the line, as the simulator saw it: the client's share of an exchange alone,
// which a loaded machine disturbs less than the totals.
// The pass-through carries the rates its configuration knows (up to 115200), a pseudo-terminal
// any rate.
// Runs as its own program: `burn_bench [--quick] [--baud RATE]...` (--quick: 64 KiB, for a
// smoke run; --baud: the upgrade rates to measure, 115200, 460800 and 921600 by default).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "bootloader/burn_testing.h"
#include "bootloader/frame.h"
#include "platform/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps nothing: the link still formats every line, as it does for the page.
class NullLog : public LogSink {
 public:
  void log(std::string_view, std::string_view) override {}
};

struct Run {
  double seconds = 0;
  int64_t frames = 0;
  double wireSeconds = 0;
  double turnaroundMedianMs = 0;  // from a reply's delivery to the next frame on the line
  double turnaroundMeanMs = 0;
  bool ok = false;
};

// The client's side of each exchange, as the simulator saw it.
void takeTurnarounds(Run& run, std::vector<SimBus::Clock::duration> turnarounds) {
  if (turnarounds.empty()) return;
  std::sort(turnarounds.begin(), turnarounds.end());
  const auto ms = [](SimBus::Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  run.turnaroundMedianMs = ms(turnarounds[turnarounds.size() / 2]);
  SimBus::Clock::duration sum{0};
  for (auto t : turnarounds) sum += t;
  run.turnaroundMeanMs = ms(sum) / double(turnarounds.size());
}

Run upgradeOnce(bool udp, bool wire, size_t imageBytes, int baud) {
  TempDir dir{"rcu-burn-"};
  const Bytes firmware = firmwareBytes(imageBytes);
  Task task = quickTask(kActionUpgrade);
  task.File = dir.write("fw.bin", firmware);
  task.Timeout = 1500;
  task.Devices = {{.Address = 1, .Kind = 0x1A}};
  task.UpgradeBaud = baud;

  SimLine line(udp);
  line.bus.add({.address = 1, .kind = 0x1A, .inBoot = true, .maxData = 1024, .maxBlock = 4096});
  NullLog log;
  RecordingReporter reporter;
  auto link = line.open(log);
  auto plan = planBurn(task, udp, sameProfile(1024, 4096));
  if (!plan) {
    std::fprintf(stderr, "plan: %s\n", plan.error().message().c_str());
    return {};
  }
  Job job(plan->task, plan->addressing, link, log, reporter, 0);
  line.bus.setWireTime(wire);
  line.bus.resetStats();

  const auto began = Clock::now();
  const BurnOutcome outcome = runBurn(job, plan->targets, {});
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const SimBus::Stats stats = line.bus.stats();
  Run run{.seconds = seconds,
          .frames = stats.frames,
          .wireSeconds = std::chrono::duration<double>(stats.wire).count(),
          .ok = outcome.status.has_value()};
  takeTurnarounds(run, stats.turnarounds);
  if (!run.ok) std::fprintf(stderr, "upgrade failed: %s\n", outcome.message.c_str());
  if (line.flash(1, 0, firmware.size()) != firmware) {
    std::fprintf(stderr, "flash differs from the image\n");
    run.ok = false;
  }
  return run;
}

// The baseline: as many write exchanges as the upgrade makes, at `baud`, by a bare client.
Run bareExchanges(bool wire, size_t imageBytes, int baud) {
  SimBus bus;
  bus.add({.address = 1, .kind = 0x1A, .inBoot = true, .bootBaud = baud, .maxData = 1024, .maxBlock = 4096});
  auto pty = BusPty::open(bus);
  if (!pty) return {};
  auto port = openSerialPort((*pty)->path(), baud);
  if (!port) return {};
  constexpr size_t kData = 1024;
  Bytes data(6 + kData, 0x5A);
  Bytes buffer(4096);
  bus.setWireTime(wire);
  bus.resetStats();
  Run run{.ok = true};
  const auto began = Clock::now();
  for (size_t k = 0; k < imageBytes / kData && run.ok; ++k) {
    putLe32(&data[0], uint32_t(k * kData));
    putLe16(&data[4], uint16_t(kData));
    const Bytes frame = buildFrame(0xFE, uint8_t(k % kSequenceModulus), 0x1A, 1, kWriteFlash, data);
    run.ok = (*port)->write(frame).has_value();
    FrameStream stream;
    bool replied = false;
    while (run.ok && !replied) {
      auto n = (*port)->read(buffer);
      run.ok = n.has_value();
      if (run.ok) stream.feed(ByteView(buffer.data(), *n), [&](ByteView) { replied = true; });
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  const SimBus::Stats stats = bus.stats();
  run.frames = stats.frames;
  run.wireSeconds = std::chrono::duration<double>(stats.wire).count();
  takeTurnarounds(run, stats.turnarounds);
  (*port)->close();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::vector<int> rates;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--baud") == 0 && i + 1 < argc) rates.push_back(std::atoi(argv[++i]));
  }
  if (rates.empty()) rates = {115200, 460800, 921600};
  const size_t image = quick ? 64 * 1024 : 256 * 1024;
  bool ok = true;
  auto perExchange = [](const Run& r) { return r.seconds * 1000 / double(r.frames); };
  auto beyondLine = [](const Run& r) { return (r.seconds - r.wireSeconds) * 1000 / double(r.frames); };
  auto printTurnaround = [](const Run& r) {
    std::printf("; next frame %.3f ms after a reply (median; mean %.3f)\n", r.turnaroundMedianMs, r.turnaroundMeanMs);
  };
  const Run bareInstant = bareExchanges(false, image, 115200);
  std::printf("baseline (bare) instant: %lld exchanges in %.3f s: %.3f ms per exchange",
              static_cast<long long>(bareInstant.frames), bareInstant.seconds, perExchange(bareInstant));
  printTurnaround(bareInstant);
  std::vector<Run> bareWire;
  for (int baud : rates) {
    bareWire.push_back(bareExchanges(true, image, baud));
    std::printf("baseline (bare) wire time %7d baud: ratio %.4f, %.3f ms beyond the line per exchange", baud,
                bareWire.back().seconds / bareWire.back().wireSeconds, beyondLine(bareWire.back()));
    printTurnaround(bareWire.back());
  }
  for (bool udp : {false, true}) {
    const char* via = udp ? "udp pass-through" : "pty";
    // The first run warms up the page cache and the allocator; the second is measured.
    (void)upgradeOnce(udp, false, image, 115200);
    const Run instant = upgradeOnce(udp, false, image, 115200);
    ok = ok && instant.ok;
    std::printf("%-17s instant: %zu KiB, %lld frames in %.3f s: %.0f frames/s, %.3f ms per exchange", via,
                image / 1024, static_cast<long long>(instant.frames), instant.seconds,
                double(instant.frames) / instant.seconds, perExchange(instant));
    if (!udp) std::printf(" (%.3f ms more than the bare client)", perExchange(instant) - perExchange(bareInstant));
    printTurnaround(instant);

    for (size_t i = 0; i < rates.size(); ++i) {
      if (udp && !passThroughBaudCode(rates[i])) continue;
      const Run wire = upgradeOnce(udp, true, image, rates[i]);
      ok = ok && wire.ok;
      std::printf("%-17s wire time %7d baud: %.3f s total, %.3f s on the line: ratio %.4f, %.3f ms beyond it per exchange",
                  via, rates[i], wire.seconds, wire.wireSeconds, wire.seconds / wire.wireSeconds, beyondLine(wire));
      if (!udp) std::printf(" (%.3f ms more than the bare client)", beyondLine(wire) - beyondLine(bareWire[i]));
      printTurnaround(wire);
    }
  }
  return ok ? 0 : 1;
}
