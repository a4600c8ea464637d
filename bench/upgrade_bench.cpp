// RCU host firmware upgrade of a 421375-byte image (the largest a host takes) through the RCU
// network service, as the page starts it, against a simulated host on a loopback address of its
// own with the simulator's TFTP side (the host restarts 100 ms after the notification). Every
// packet is logged as the product logs it (network journal and "rcu-log" events) and every event
// is built as JSON. Times per stage are taken from the step events: announce (1→2), transfer
// (2→3), host check (3→4), restart and report (4→6), and the total.
//
// Baseline, in the same run against the same server: tftp-hpa's client sending the same file
// (`tftp -R P:P -m binary HOST PORT -c put FILE rcu-app.bin`, a new process per transfer as a
// user runs it) after an announcement that names its port; the host's write check then confirms
// the file's MD5. Rounds alternate between the two so that drift on a shared machine hits both.
//
// Prints per stage the median, minimum and maximum, the transfer's throughput and its ratio to
// the client's. Needs the tftp-hpa package; no root (the simulator's TFTP port is a free one).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/rcu_commands.h"
#include "platform/route_source.h"
#include "rcunet/rcu_service.h"
#include "rcuupgrade/host_upgrade.h"
#include "rcuupgrade/rcu_files.h"
#include "sim/host_upgrade.h"
#include "sim/rcu_host_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using namespace std::chrono_literals;

constexpr int kRounds = 9;
constexpr size_t kImageBytes = size_t(kMaxRCUAppImage);
constexpr const char* kTftpClient = "/usr/bin/tftp";
constexpr uint16_t kHostPort = 3341;

// Keeps the step events' arrival times of the running upgrade; everything else is only built.
class StepClock : public EventSink {
 public:
  void event(std::string_view name, Json args) override {
    std::lock_guard lock(mu_);
    if (name == "rcu-upgrade-step") {
      steps_[args.at(0).get<int>()] = Clock::now();
      lastState_ = args.at(1).get<std::string>();
      lastText_ = args.at(2).get<std::string>();
      total_ = args.at(3).get<double>();
    } else if (name == "rcu-finished") {
      finished_ = true;
      cv_.notify_all();
    }
  }

  void reset() {
    std::lock_guard lock(mu_);
    steps_.clear();
    finished_ = false;
  }

  bool waitFinished(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return finished_; });
  }

  double between(int from, int to) const {
    std::lock_guard lock(mu_);
    return Seconds(steps_.at(to) - steps_.at(from)).count();
  }
  double total() const {
    std::lock_guard lock(mu_);
    return total_;
  }
  std::string outcome() const {
    std::lock_guard lock(mu_);
    return lastState_ + " " + lastText_;
  }
  bool succeeded() const {
    std::lock_guard lock(mu_);
    return lastState_ == "success";
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Clock::time_point> steps_;  // guarded by mu_
  std::string lastState_, lastText_;        // guarded by mu_
  double total_ = 0;                        // guarded by mu_
  bool finished_ = false;                   // guarded by mu_
};

struct Series {
  const char* name;
  std::vector<double> seconds;

  double median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
  void print() const {
    const auto [lo, hi] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf("%-32s %10.1f %10.1f %10.1f\n", name, median() * 1e3, *lo * 1e3, *hi * 1e3);
  }
};

bool runTftpClient(UdpAddress server, uint16_t localPort, const std::string& file) {
  const std::string range = std::to_string(localPort) + ":" + std::to_string(localPort);
  std::vector<std::string> args = {kTftpClient, "-R", range, "-m", "binary", server.ip.text(), std::to_string(server.port),
                                   "-c",        "put", file, "rcu-app.bin"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, kTftpClient, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One request to the simulated host and its one-byte status reply, or -1.
int hostStatus(UdpSocket& socket, UdpAddress host, const MacAddress& mac, uint8_t cmd, uint8_t replyCmd,
               ByteView data) {
  static uint16_t frame = 1;
  const Bytes packet = encodeRCU(kHeadAA56, cmd, ++frame, 1, data, mac);
  if (!socket.sendTo(host, packet)) return -1;
  std::array<uint8_t, 2048> buffer;
  const auto deadline = Clock::now() + 2s;
  for (;;) {
    UdpReceived got = socket.receive(buffer, deadline);
    if (got.status != UdpReceiveStatus::Ok) return -1;
    auto reply = decodeRCU(ByteView(buffer.data(), got.size));
    if (reply && reply->cmd == replyCmd && reply->frame == frame && !reply->data.empty()) return reply->data[0];
  }
}

Result<uint16_t> freePort(Ipv4Address ip) {
  auto socket = UdpSocket::bind({ip, 0});
  if (!socket) return fail(socket.error());
  return (*socket)->localAddress().port;
}

int failWith(const std::string& why) {
  std::fprintf(stderr, "upgrade_bench: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  if (::access(kTftpClient, X_OK) != 0) return failWith(std::string(kTftpClient) + " is missing (package tftp-hpa)");
  setUdpLoopbackOnly(true);
  const uint32_t mixed = uint32_t(::getpid()) * 2654435761u;
  const Ipv4Address ip{{127, uint8_t(16 + mixed % 224), uint8_t(mixed >> 8), uint8_t(1 + (mixed >> 16) % 254)}};

  SimHostSpec spec;
  spec.address = UdpAddress{ip, kHostPort};
  spec.head = kHeadAA56;
  auto hosts = SimHostServer::start({spec}, false);
  if (!hosts) return failWith(hosts.error().message());
  auto tftp = SimUpgradeServer::start(**hosts, 0);
  if (!tftp) return failWith(tftp.error().message());
  SimUpgradeSide& side = (*hosts)->hosts()[0]->upgrade();
  side.setBehaviour(SimUpgradeBehaviour{.restartDelay = 100ms});
  const UdpAddress tftpAddress = *(*tftp)->tftpAddress(ip);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("upgrade-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Bytes image(kImageBytes);
  std::mt19937 rng(421375);
  for (auto& b : image) b = uint8_t(rng());
  const std::string file = (dir / "app.bin").string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  auto loaded = loadRCUFirmware(file);
  if (!loaded) return failWith(loaded.error().message());

  StepClock clock;
  int exitCode = 0;
  {
    RCUService service(clock, SessionLog::openerIn(dir / "logs" / "network"));
    RCUConfig config;
    config.LocalIP = "127.0.0.1";
    config.TargetIP = ip.text();
    config.Project = 1;
    config.Timeout = 500;
    config.Retry = 3;
    config.SearchSeconds = 3600;
    if (Status opened = service.open(config); !opened) return failWith(opened.error().message());
    service.setUpgradeSettings({.tftpPort = tftpAddress.port, .reportWindow = 10s});
    const auto giveUp = Clock::now() + 5s;
    while (service.hosts().empty() && Clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    if (service.hosts().empty()) return failWith("the simulated host was not found");
    const std::string hostID = service.hosts()[0].ID;

    auto client = UdpSocket::bind({Ipv4Address::loopback(), 0});
    if (!client) return failWith(client.error().message());
    auto announceFrom = routeSourceAddress(spec.address);
    if (!announceFrom) return failWith(announceFrom.error().message());

    Series announce{"announce", {}}, transfer{"transfer (TFTP)", {}}, check{"host check", {}},
        report{"restart and success report", {}}, total{"total", {}}, baseline{"tftp-hpa client (baseline)", {}};
    for (int round = 0; round < kRounds && exitCode == 0; ++round) {
      clock.reset();
      if (Status started = startRCUUpgrade(service, hostID, file, loaded->firmware.MD5); !started) {
        exitCode = failWith(started.error().message());
        break;
      }
      if (!clock.waitFinished(60s) || !clock.succeeded() || side.storedFile() != image) {
        exitCode = failWith("the upgrade failed: " + clock.outcome());
        break;
      }
      announce.seconds.push_back(clock.between(1, 2));
      transfer.seconds.push_back(clock.between(2, 3));
      check.seconds.push_back(clock.between(3, 4));
      report.seconds.push_back(clock.between(4, 6));
      total.seconds.push_back(clock.total());

      auto port = freePort(*announceFrom);
      if (!port) return failWith(port.error().message());
      const Bytes payload = rcuUpgradePayload(*announceFrom, *port, image);
      if (hostStatus(**client, spec.address, spec.mac, rcucmd::kAnnounceFirmware, rcucmd::kUpgradeReply, payload) != 0) {
        exitCode = failWith("the simulated host did not accept the client's announcement");
        break;
      }
      const auto start = Clock::now();
      const bool sent = runTftpClient(tftpAddress, *port, file);
      baseline.seconds.push_back(Seconds(Clock::now() - start).count());
      const uint8_t checkData[1] = {0x01};
      if (!sent || hostStatus(**client, spec.address, spec.mac, rcucmd::kWriteCheck, rcucmd::kWriteCheck, checkData) != 1) {
        exitCode = failWith("the tftp client's transfer failed or did not pass the host's MD5 check");
        break;
      }
    }

    if (exitCode == 0) {
      std::printf("RCU host upgrade of %zu bytes (%zu blocks) to a simulated host at %s, TFTP %s, %d rounds\n",
                  kImageBytes, (kImageBytes + kRCUBlockSize - 1) / kRCUBlockSize, spec.address.text().c_str(),
                  tftpAddress.text().c_str(), kRounds);
      std::printf("%-32s %10s %10s %10s\n", "stage", "median_ms", "min_ms", "max_ms");
      for (const Series* s : {&announce, &transfer, &check, &report, &total, &baseline}) s->print();
      const double mib = double(kImageBytes) / (1 << 20);
      std::printf("TFTP throughput: upgrade %.1f MiB/s, tftp-hpa client %.1f MiB/s; transfer time vs client: %.2f\n",
                  mib / transfer.median(), mib / baseline.median(), transfer.median() / baseline.median());
    }
  }
  std::filesystem::remove_all(dir);
  return exitCode;
}
