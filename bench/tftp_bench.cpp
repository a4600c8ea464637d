// TFTP upload of a 421375-byte RCU application image (the largest the host takes) to tftpd-hpa
// on 127.0.0.1, by sendRCUTFTP with the hosts' options (data-port opener, retries 3, 1 s per
// attempt), with every packet logged as the product logs it and with no log at all.
// Baseline, measured in the same run against the same server and file: tftp-hpa's own client
// (`tftp -m binary 127.0.0.1 PORT -c put FILE NAME`), a new process per transfer as a user runs
// it. The rounds alternate between the three so that drift on a shared machine hits all alike.
//
// Prints per variant the median, minimum and maximum time of one transfer, the median
// throughput, and the median's ratio to the baseline's median. Needs root (in.tftpd drops its
// privileges for every transfer) and the tftp-hpa and tftpd-hpa packages.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "rcuupgrade/rcu_files.h"
#include "rcuupgrade/tftp.h"
#include "rcuupgrade/tftpd_testing.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kRounds = 15;
constexpr size_t kImageBytes = size_t(kMaxRCUAppImage);
constexpr const char* kTftpClient = "/usr/bin/tftp";

// Formats the line the way the product's log does, and keeps nothing.
class CountingLog : public LogSink {
 public:
  void log(std::string_view, std::string_view text) override { bytes_ += text.size(); }
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

bool runTftpClient(const UdpAddress& server, const std::string& localFile, const std::string& remoteName) {
  const std::string port = std::to_string(server.port);
  std::vector<std::string> args = {kTftpClient, "-m",  "binary",  server.ip.text(), port,
                                   "-c",        "put", localFile, remoteName};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, kTftpClient, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool sameContent(const std::filesystem::path& path, const Bytes& want) {
  std::ifstream in(path, std::ios::binary);
  const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return got == want;
}

struct Variant {
  const char* name;
  std::vector<double> seconds;

  double median() const {
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "tftp_bench: needs root (in.tftpd drops its privileges for every transfer)\n");
    return 1;
  }
  if (::access(kTftpClient, X_OK) != 0) {
    std::fprintf(stderr, "tftp_bench: %s is missing (package tftp-hpa)\n", kTftpClient);
    return 1;
  }
  auto server = TestTftpd::start();
  if (!server) {
    std::fprintf(stderr, "tftp_bench: %s\n", server.error().message().c_str());
    return 1;
  }
  const UdpAddress address = (*server)->address();

  Bytes image(kImageBytes);
  std::mt19937 rng(421375);
  for (auto& b : image) b = uint8_t(rng());
  const std::filesystem::path localFile = std::filesystem::temp_directory_path() / "tftp-bench-image.bin";
  std::ofstream(localFile, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  auto client = UdpSocket::bind({Ipv4Address::loopback(), 0});
  auto dataPort = UdpSocket::bind({Ipv4Address::loopback(), 0});  // plays the host's data port
  if (!client || !dataPort) {
    std::fprintf(stderr, "tftp_bench: cannot open loopback sockets\n");
    return 1;
  }

  Variant logged{"sendRCUTFTP, packets logged", {}};
  Variant quiet{"sendRCUTFTP, no log", {}};
  Variant baseline{"tftp-hpa client (baseline)", {}};
  CountingLog log;
  std::array<uint8_t, 16> drain;
  for (int round = 0; round < kRounds; ++round) {
    for (Variant* v : {&logged, &quiet}) {
      const std::string name = "rcu-app-" + std::to_string(round) + (v == &logged ? "-logged" : "-quiet") + ".bin";
      TFTPOptions options{
          .dataPort = (*dataPort)->localAddress().port, .log = v == &logged ? &log : nullptr, .fileName = name};
      const auto start = Clock::now();
      Status s = sendRCUTFTP({}, **client, address, image, std::chrono::seconds(1), 3, {}, options);
      v->seconds.push_back(Seconds(Clock::now() - start).count());
      if (!s || !sameContent((*server)->root() / name, image)) {
        std::fprintf(stderr, "tftp_bench: %s failed: %s\n", v->name,
                     s ? "stored file differs" : s.error().message().c_str());
        return 1;
      }
      (*dataPort)->receive(drain, Clock::now());  // the opener
    }
    const std::string name = "tftp-client-" + std::to_string(round) + ".bin";
    const auto start = Clock::now();
    const bool done = runTftpClient(address, localFile.string(), name);
    baseline.seconds.push_back(Seconds(Clock::now() - start).count());
    if (!done || !sameContent((*server)->root() / name, image)) {
      std::fprintf(stderr, "tftp_bench: the tftp client failed\n");
      return 1;
    }
  }
  std::filesystem::remove(localFile);

  std::printf("TFTP upload of %zu bytes (%zu blocks) to tftpd-hpa on %s, %d rounds\n", kImageBytes,
              (kImageBytes + kTFTPBlockSize - 1) / kTFTPBlockSize, address.text().c_str(), kRounds);
  std::printf("%-30s %10s %10s %10s %10s %9s\n", "variant", "median_ms", "min_ms", "max_ms", "MiB/s", "vs_tftp");
  const double base = baseline.median();
  for (const Variant* v : {&logged, &quiet, &baseline}) {
    const auto [lo, hi] = std::minmax_element(v->seconds.begin(), v->seconds.end());
    std::printf("%-30s %10.2f %10.2f %10.2f %10.1f %9.2f\n", v->name, v->median() * 1e3, *lo * 1e3, *hi * 1e3,
                double(kImageBytes) / (1 << 20) / v->median(), v->median() / base);
  }
  std::printf("log text produced per logged transfer: %.1f MiB\n", double(log.bytes()) / kRounds / (1 << 20));
  return 0;
}
