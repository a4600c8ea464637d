// Host discovery at scale: simulated RCU hosts (one rcu-sim process, five hosts to a loopback
// address from 127.88.1.1 up) answer the search rounds of the RCU network service. Both run in
// a network namespace of the benchmark's own (needs root; skips otherwise), where the service's
// directed search goes to 127.88.0.1, an address no host has: the simulator's listeners take it
// on every address, and every host on the port answers from its own. Nothing is broadcast and
// nothing leaves the namespace.
//
// Figures of each run (a fresh opening; further rounds are asked for at once while hosts are
// missing):
//   rounds          hosts in the table after each round
//   table_full_ms   open → the host table holds every host (the last new sender's rx line)
//   page_full_ms    open → the page has received a host list with every host
//   cpu_ms          CPU time of this process (the service, its journal, the counting sink)
//   hosts_lists     "rcu-hosts" emissions, and their total JSON bytes against one full list
//   replies         datagrams the service received
// Baseline, measured before each run against the same simulator: a plain socket with the
// service's receive buffer sends the same search packets and only counts the replies (the wire
// and simulator time of one round).
// Ratios: page_full / the baseline's last reply, page_full / table_full, list bytes / full list.
//
// Usage: rcunet_bench [--sim PATH-TO-rcu-sim] [--hosts N] [--runs N]
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/sinks.h"
#include "link/rcu_commands.h"
#include "link/rcu_packet.h"
#include "platform/udp_socket.h"
#include "rcunet/rcu_service.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kRoundWait = 2s;  // a round's replies are in long before
constexpr size_t kMaxRounds = 5;
constexpr auto kQuietEnd = 1s;  // the baseline's round is over after this long without a reply

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

int run(const std::string& command) { return std::system(command.c_str()); }

size_t countOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Counts what the page would receive, and notes when every host is known.
class CountingSink : public EventSink {
 public:
  explicit CountingSink(size_t hosts) : hosts_(hosts) {}

  // Costs no more than the page's delivery would: the waiting thread is woken only once the page
  // holds every host.
  void event(std::string_view name, Json args) override {
    if (name != "rcu-log") return;
    const std::string text = toJson(args);
    logLine(text.size(), text);
  }

  // One "rcu-log" line, [{"Kind":…,"Text":"<sender> <hex>",…}]: an "rx" line counts its sender.
  void logLine(size_t frameBytes, std::string_view args) {
    constexpr std::string_view kRx = R"([{"Kind":"rx","Text":")";
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    frameBytes_ += frameBytes;
    if (!args.starts_with(kRx)) return;
    ++replies_;
    const std::string_view text = args.substr(kRx.size());
    if (senders_.emplace(text.substr(0, text.find(' '))).second && senders_.size() == hosts_) tableFull_ = now;
  }

  // The lists and the service's lines come as text, which the page's bridge sends on as it is
  // (after making it a frame: the copy here); counting the hosts in a list stands in for the page
  // reading it.
  void eventText(std::string_view name, std::string args) override {
    const std::string frame = "{\"event\":\"" + std::string(name) + "\",\"args\":" + args + "}";
    if (name == "rcu-log") return logLine(frame.size(), args);
    if (name != "rcu-hosts") return event(name, Json::parse(args));
    const size_t hosts = countOf(args, "\"Missed\":");
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    ++lists_;
    listBytes_ += args.size();
    if (hosts >= hosts_ && pageFull_ == Clock::time_point{}) {
      pageFull_ = now;
      fullListBytes_ = args.size();
      cv_.notify_all();
    }
  }

  bool waitPageFull(Clock::duration limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pageFull_ != Clock::time_point{}; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  const size_t hosts_;
  size_t lists_ = 0, listBytes_ = 0, fullListBytes_ = 0, replies_ = 0, frameBytes_ = 0;
  std::set<std::string> senders_;
  Clock::time_point tableFull_{}, pageFull_{};
};

// The plain-socket round: the same ten packets to the target, replies counted and dropped.
// Returns the time of the last reply after the first send.
Clock::duration baseline(size_t hosts, Ipv4Address target) {
  auto socket = UdpSocket::bind(UdpAddress{});
  // The service's buffer, so that both hear every reply the simulator sends.
  if (socket) (void)(*socket)->setReceiveBuffer(RCUService::kReplyBurstBufferBytes);
  if (!socket) {
    std::printf("baseline: socket failed\n");
    return {};
  }
  const Bytes zeros(5, 0);
  const MacAddress any{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const auto start = Clock::now();
  uint16_t frame = 1;
  for (uint16_t port = 3341; port <= 3345; ++port) {
    for (uint8_t head : {kHeadAA55, kHeadAA56}) {
      (void)(*socket)->sendTo(UdpAddress{target, port}, encodeRCU(head, rcucmd::kSearch, frame++, 1, zeros, any));
    }
  }
  Bytes buffer(65536);
  size_t replies = 0;
  std::set<UdpAddress> senders;
  auto last = start;
  for (;;) {
    UdpReceived got = (*socket)->receive(buffer, Clock::now() + kQuietEnd);
    if (got.status != UdpReceiveStatus::Ok) break;
    ++replies;
    senders.insert(got.sender);
    last = Clock::now();
  }
  std::printf("baseline: %zu replies from %zu of %zu hosts; last reply after %.1f ms\n", replies, senders.size(),
              hosts, ms(last - start));
  return last - start;
}

struct RunFigures {
  bool firstRoundFull = false;
  double pageOverBaseline = 0;
  double pageOverTable = 0;
  double bytesOverFullList = 0;
};

// One opening of the service until the page holds every host (or kMaxRounds rounds).
RunFigures serviceRun(size_t hosts, const std::string& target, const std::filesystem::path& journalDir,
                      Clock::duration baselineLast) {
  RunFigures figures;
  CountingSink sink{hosts};
  RCUService service(sink, SessionLog::openerIn(journalDir));
  RCUConfig config;
  config.LocalIP = "0.0.0.0";
  config.TargetIP = target;
  config.Project = 1;
  config.Timeout = 500;
  config.Retry = 0;
  config.SearchSeconds = 3600;  // one round only

  const double cpu0 = cpuMs();
  const auto t0 = Clock::now();
  if (Status opened = service.open(config); !opened) {
    std::printf("open failed: %s\n", opened.error().message().c_str());
    return figures;
  }
  // Hosts whose replies were lost are found by the next rounds, asked for here at once instead
  // of after SearchSeconds.
  bool full = sink.waitPageFull(kRoundWait);
  std::vector<size_t> perRound{service.hosts().size()};
  while (!full && perRound.size() < kMaxRounds) {
    (void)service.search();
    full = sink.waitPageFull(kRoundWait);
    perRound.push_back(service.hosts().size());
  }
  const double cpu = cpuMs() - cpu0;
  {
    std::lock_guard lock(sink.mu_);
    std::printf("service: hosts in the table after each round:");
    for (size_t n : perRound) std::printf(" %zu", n);
    std::printf(" (of %zu)", hosts);
    if (sink.tableFull_ != Clock::time_point{}) std::printf(", table_full_ms %.1f", ms(sink.tableFull_ - t0));
    if (full) std::printf(", page_full_ms %.1f", ms(sink.pageFull_ - t0));
    std::printf("\n  cpu_ms %.1f, replies %zu, hosts_lists %zu, hosts_list_bytes %zu (%.2f MB; one full list %.2f MB)\n",
                cpu, sink.replies_, sink.lists_, sink.listBytes_, sink.listBytes_ / 1e6, sink.fullListBytes_ / 1e6);
    figures.firstRoundFull = perRound.front() == hosts;
    if (full && sink.tableFull_ != Clock::time_point{}) {
      // The baseline's clock starts at its first send, the service's at the open before its own.
      figures.pageOverBaseline = ms(sink.pageFull_ - t0) / ms(baselineLast);
      figures.pageOverTable = ms(sink.pageFull_ - t0) / ms(sink.tableFull_ - t0);
      figures.bytesOverFullList = double(sink.listBytes_) / double(sink.fullListBytes_);
      std::printf("  ratios: page/baseline %.2f, page/table %.2f, list bytes/full list %.2f\n", figures.pageOverBaseline,
                  figures.pageOverTable, figures.bytesOverFullList);
    }
  }
  (void)service.close();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sim = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "sim" / "rcu-sim").string();
  int hosts = 2000;
  int runs = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--sim") sim = argv[i + 1];
    if (std::string(argv[i]) == "--hosts") hosts = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (::geteuid() != 0) {
    std::printf("rcunet_bench: skipped, needs root for its network namespace\n");
    return 0;
  }
  if (::unshare(CLONE_NEWNET) != 0) {
    std::printf("rcunet_bench: skipped, cannot create a network namespace\n");
    return 0;
  }
  // The namespace has nothing but its loopback, which routes all of 127.0.0.0/8.
  if (run("ip link set lo up") != 0) {
    std::printf("rcunet_bench: cannot bring up the namespace's loopback\n");
    return 1;
  }
  const std::string target = "127.88.0.1";
  setUdpLoopbackOnly(true);  // every datagram of this process stays on loopback

  // The simulator, in this namespace, driven through its standard input.
  int toSim[2];
  int fromSim[2];
  if (::pipe(toSim) != 0 || ::pipe(fromSim) != 0) return 1;
  const pid_t simPid = ::fork();
  if (simPid == 0) {
    ::dup2(toSim[0], 0);
    ::dup2(fromSim[1], 1);
    ::close(toSim[1]);
    ::close(fromSim[0]);
    const std::string count = std::to_string(hosts) + "@127.88.1.1";
    ::execl(sim.c_str(), sim.c_str(), "--hosts", count.c_str(), "--allow-lan", nullptr);
    ::_exit(127);
  }
  ::close(toSim[0]);
  ::close(fromSim[1]);
  FILE* simOut = ::fdopen(fromSim[0], "r");
  bool ready = false;
  char line[512];
  while (!ready && std::fgets(line, sizeof line, simOut) != nullptr) ready = std::string(line) == "ready\n";
  auto stopSim = [&] {
    (void)::write(toSim[1], "quit\n", 5);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(simPid, nullptr, WNOHANG) == simPid) return;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(simPid, SIGKILL);
    ::waitpid(simPid, nullptr, 0);
  };
  if (!ready) {
    std::printf("rcunet_bench: rcu-sim did not start (%s)\n", sim.c_str());
    stopSim();
    return 1;
  }

  std::printf("%d simulated hosts on %d loopback addresses, %d run(s)\n", hosts, (hosts + 4) / 5, runs);
  const auto journalDir = std::filesystem::temp_directory_path() / ("rcunet-bench-" + std::to_string(::getpid()));
  int firstRoundFull = 0;
  std::vector<double> pageOverBaseline, pageOverTable, bytesOverFullList;
  for (int r = 1; r <= runs; ++r) {
    std::printf("run %d\n", r);
    const Clock::duration last = baseline(size_t(hosts), *Ipv4Address::parse(target));
    std::this_thread::sleep_for(200ms);
    const RunFigures figures = serviceRun(size_t(hosts), target, journalDir, last);
    firstRoundFull += figures.firstRoundFull ? 1 : 0;
    pageOverBaseline.push_back(figures.pageOverBaseline);
    pageOverTable.push_back(figures.pageOverTable);
    bytesOverFullList.push_back(figures.bytesOverFullList);
    std::fflush(stdout);
  }
  auto worst = [](const std::vector<double>& xs) { return *std::max_element(xs.begin(), xs.end()); };
  std::printf("summary: every host after the first round in %d of %d runs; worst page/baseline %.2f, "
              "page/table %.2f, list bytes/full list %.2f\n",
              firstRoundFull, runs, worst(pageOverBaseline), worst(pageOverTable), worst(bytesOverFullList));
  std::error_code ec;
  std::filesystem::remove_all(journalDir, ec);
  stopSim();
  return 0;
}
