// A whole 64 MiB log area read through the RCU network service from one simulated host on
// loopback that answers at once (the simulator runs in a child process, so that the figures
// of this process are the product's alone).
//
// Figures of the read (RCURead with All, the service's journal and "rcu-log" lines on, every
// event serialised to JSON as the page's delivery does):
//   block_us        wall time per block
//   cpu_ms          CPU time of this process during the read
//   peak_rss_mb     peak resident memory of this process, against the raw size
//   records         records parsed
//   finish_ms       the last block's progress report → the final "rcu-session" event
//   session_json_mb size of that final event's JSON
// Baseline, in the same run over the same kind of socket to the same simulator: a bare loop that
// sends the same block requests and waits for each reply (time per block).
//
// Usage: rculog_read_bench [MiB]   (64 unless given)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/sinks.h"
#include "link/rcu_commands.h"
#include "link/rcu_packet.h"
#include "platform/udp_socket.h"
#include "rculog/log_read.h"
#include "rcunet/rcu_service.h"
#include "sim/rcu_host_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double peakRssMb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

const Ipv4Address kSimIP{{127, 83, 16, 41}};
constexpr uint32_t kFirst = 0x00400000;

// Takes every event as the page's delivery does: Json arguments are serialised and text made into
// a frame on the emitting thread; events written piece by piece are read by a delivery thread of
// its own, each piece sent on and dropped before the next is made (serve mode's bridge and the
// native window's batch pull them on their own threads). Notes the moments the figures need.
class TimingSink : public EventSink {
 public:
  TimingSink() : delivery_([this](std::stop_token stop) { deliver(stop); }) {}
  ~TimingSink() override {
    delivery_.request_stop();
    cv_.notify_all();
  }

  void event(std::string_view name, Json args) override {
    const std::string frame = frameOf(name, toJson(args));
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    frameBytes_ += frame.size();
    if (name == "rcu-read-progress" && args.at(1) == args.at(2)) lastBlock_ = now;
    if (name == "rcu-finished") finished_ = args.at(0).get<std::string>();
    cv_.notify_all();
  }

  // The host list, the service's lines and the read's first session, as text, not read back (the
  // small host list and the session's ID excepted).
  void eventText(std::string_view name, std::string args) override {
    const std::string frame = frameOf(name, args);
    std::lock_guard lock(mu_);
    frameBytes_ += frame.size();
    if (name == "rcu-hosts" && Json::parse(args).at(0).size() == 1) hostFound_ = true;
    if (name == "rcu-session") sessionID_ = Json::parse(args).at(0).at("ID").get<std::string>();  // no records yet
  }

  void eventStream(std::string_view name, std::shared_ptr<const EventTextSource> args) override {
    std::lock_guard lock(mu_);
    streams_.push_back({std::string(name), std::move(args)});
    cv_.notify_all();
  }

  bool waitHost() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return hostFound_; });
  }
  // The task's closing text, once every event before it has been delivered.
  std::string waitFinished() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30min, [&] { return !finished_.empty() && streams_.empty() && !delivering_; });
    return finished_;
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool hostFound_ = false;
  Clock::time_point lastBlock_;
  Clock::time_point finalSession_;
  size_t sessionBytes_ = 0;
  size_t frameBytes_ = 0;  // of the events not written piece by piece
  std::string sessionID_;
  std::string finished_;

 private:
  struct Stream {
    std::string name;
    std::shared_ptr<const EventTextSource> args;
  };

  static std::string frameOf(std::string_view name, std::string_view args) {
    std::string frame = "{\"event\":\"";
    frame += name;
    frame += "\",\"args\":";
    frame += args;
    frame += '}';
    return frame;
  }

  void deliver(std::stop_token stop) {
    for (;;) {
      Stream stream;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait(lock, stop, [&] { return !streams_.empty(); })) return;
        stream = std::move(streams_.front());
        streams_.pop_front();
        delivering_ = true;
      }
      size_t bytes = 0;
      std::string piece;
      for (auto reader = stream.args->read();;) {
        piece.clear();
        const bool more = reader->next(piece);
        bytes += piece.size();
        if (!more) break;
      }
      const auto now = Clock::now();
      std::lock_guard lock(mu_);
      delivering_ = false;
      if (stream.name == "rcu-session") {
        finalSession_ = now;
        sessionBytes_ = bytes;
      }
      cv_.notify_all();
    }
  }

  std::deque<Stream> streams_;  // guarded by mu_
  bool delivering_ = false;     // guarded by mu_
  std::jthread delivery_;       // last: starts once every field above exists
};

// The simulator: one host with a log area of `bytes`, its ring generated before it reports
// ready on `ready`. Runs until killed.
[[noreturn]] void simulator(uint32_t bytes, int ready) {
  SimHostSpec spec;
  spec.address = UdpAddress{kSimIP, 3341};
  auto server = SimHostServer::start({spec}, false);
  if (!server) {
    std::fprintf(stderr, "simulator: %s\n", server.error().message().c_str());
    std::_Exit(1);
  }
  SimHostMemory& memory = (*server)->hosts().front()->memory();
  memory.setLogArea(SimLogArea{.first = kFirst, .last = kFirst + bytes - 1, .writePointer = kFirst + bytes / 3});
  (void)memory.logBytes(kFirst, 1);  // makes the ring now
  const char started = 1;
  (void)::write(ready, &started, 1);
  for (;;) ::pause();
}

// The bare loop: the same block requests, one after another, each waiting for its reply.
double baselineBlockUs(uint32_t bytes, const RCUHost& host) {
  auto socket = UdpSocket::bind(UdpAddress{Ipv4Address::loopback(), 0});
  if (!socket) return -1;
  const UdpAddress to{kSimIP, 3341};
  const MacAddress mac = *parseMacText(host.MAC);
  Bytes buffer(65536);
  const uint32_t blocks = (bytes + kReadBlockBytes - 1) / kReadBlockBytes;
  const auto start = Clock::now();
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t covered = i * kReadBlockBytes;
    const uint16_t length = uint16_t(std::min<uint32_t>(kReadBlockBytes, bytes - covered));
    uint8_t ask[7] = {0x02};
    putLe32(&ask[1], kFirst + covered);
    putLe16(&ask[5], length);
    const Bytes packet = encodeRCU(kHeadAA55, rcucmd::kReadMemory, uint16_t(i & 0x7FFF), 1, ask, mac);
    if (!(*socket)->sendTo(to, packet)) return -1;
    UdpReceived got = (*socket)->receive(buffer, Clock::now() + 1s);
    if (got.status != UdpReceiveStatus::Ok || !decodeRCU(ByteView(buffer).first(got.size))) return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / blocks;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t mib = argc > 1 ? uint32_t(std::atoi(argv[1])) : 64;
  const uint32_t bytes = mib << 20;
  setUdpLoopbackOnly(true);

  int ready[2];
  if (::pipe(ready) != 0) return 1;
  const pid_t child = ::fork();  // before any thread of this process
  if (child == 0) simulator(bytes, ready[1]);
  char started = 0;
  if (::read(ready[0], &started, 1) != 1) {
    std::fprintf(stderr, "simulator did not start\n");
    return 1;
  }

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rculog-read-bench-" + std::to_string(::getpid()));
  int status = 1;
  {
    TimingSink sink;
    RCUService service(sink, SessionLog::openerIn(dir / "logs" / "network"));
    RCUConfig config{.LocalIP = "127.0.0.1", .TargetIP = kSimIP.text(), .LocalPort = 0, .Project = 1,
                     .Timeout = 1000, .Retry = 0, .SearchSeconds = 3600};
    RCUSessions sessions;
    if (!service.open(config) || !sink.waitHost()) {
      std::fprintf(stderr, "no host\n");
    } else {
      const RCUHost host = service.hosts().front();
      const double baseline = baselineBlockUs(bytes, host);

      const double cpuBefore = cpuMs();
      const auto start = Clock::now();
      const Status started = startRCURead(service, sessions, [](RCUSession&) { return ok(); },
                                          RCUReadOptions{.HostID = host.ID, .Kind = "log", .All = true});
      const std::string finished = started ? sink.waitFinished() : started.error().message();
      const auto end = Clock::now();
      const double cpu = cpuMs() - cpuBefore;
      const uint32_t blocks = (bytes + kReadBlockBytes - 1) / kReadBlockBytes;
      const double blockUs = std::chrono::duration<double, std::micro>(sink.lastBlock_ - start).count() / blocks;

      std::printf("log area          %u MiB, %u blocks of %u bytes\n", mib, blocks, unsigned(kReadBlockBytes));
      std::printf("result            %s\n", finished.c_str());
      std::printf("block_us          %.1f (baseline %.1f, ratio %.2f)\n", blockUs, baseline, blockUs / baseline);
      std::printf("read_ms           %.0f\n", ms(end - start));
      std::printf("cpu_ms            %.0f\n", cpu);
      std::printf("peak_rss_mb       %.0f (%.2f x raw)\n", peakRssMb(), peakRssMb() / mib);
      const auto session = sessions.find(sink.sessionID_);
      std::printf("records           %zu\n", session ? session->Records->size() : size_t(0));
      std::printf("finish_ms         %.0f\n", ms(sink.finalSession_ - sink.lastBlock_));
      std::printf("session_json_mb   %.1f\n", double(sink.sessionBytes_) / (1 << 20));
      status = finished == "任务完成" ? 0 : 1;
    }
    (void)service.closeConnection(nullptr, false);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
