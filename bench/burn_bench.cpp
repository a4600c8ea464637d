// Upgrade of a 256 KiB image (1024 bytes per write, 4096-byte verify blocks) through the
// simulator, over a pseudo-terminal and through an RCU host's UDP pass-through on loopback:
//   instant replies: frames per second and the time per frame exchange (all of it overhead of
//                    the tool, the simulator and the operating system; target below 0.5 ms);
//   wire time at 115200 baud: total time ÷ the line time of every frame and reply (target at
//                    most 1.02).
// Runs as its own program: `burn_bench [--quick]` (--quick: 64 KiB, for a smoke run).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootloader/burn_testing.h"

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
  bool ok = false;
};

Run upgradeOnce(bool udp, bool wire, size_t imageBytes) {
  TempDir dir{"rcu-burn-"};
  const Bytes firmware = firmwareBytes(imageBytes);
  Task task = quickTask(kActionUpgrade);
  task.File = dir.write("fw.bin", firmware);
  task.Timeout = 1500;
  task.Devices = {{.Address = 1, .Kind = 0x1A}};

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
  Run run{seconds, stats.frames, std::chrono::duration<double>(stats.wire).count(), outcome.status.has_value()};
  if (!run.ok) std::fprintf(stderr, "upgrade failed: %s\n", outcome.message.c_str());
  if (line.flash(1, 0, firmware.size()) != firmware) {
    std::fprintf(stderr, "flash differs from the image\n");
    run.ok = false;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const size_t image = quick ? 64 * 1024 : 256 * 1024;
  bool ok = true;
  for (bool udp : {false, true}) {
    const char* via = udp ? "udp pass-through" : "pty";
    // The first run warms up the page cache and the allocator; the second is measured.
    (void)upgradeOnce(udp, false, image);
    const Run instant = upgradeOnce(udp, false, image);
    ok = ok && instant.ok;
    std::printf("%-17s instant: %zu KiB, %lld frames in %.3f s: %.0f frames/s, %.3f ms per exchange\n", via,
                image / 1024, static_cast<long long>(instant.frames), instant.seconds,
                double(instant.frames) / instant.seconds, instant.seconds * 1000 / double(instant.frames));

    const Run wire = upgradeOnce(udp, true, image);
    ok = ok && wire.ok;
    std::printf("%-17s wire time 115200 baud: %.3f s total, %.3f s on the line: ratio %.4f\n", via, wire.seconds,
                wire.wireSeconds, wire.seconds / wire.wireSeconds);
  }
  return ok ? 0 : 1;
}
