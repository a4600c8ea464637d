// A tftpd-hpa server on 127.0.0.1 for tests and benchmarks: a private root folder, uploads
// allowed (--create), chrooted (--secure), in the foreground on a free port. The server and
// the transfer processes it forks share a process group of their own, which the destructor
// stops. in.tftpd drops its privileges for every transfer, so it works only when run as root.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/interfaces.h"
#include "platform/udp_socket.h"

extern char** environ;

class TestTftpd {
 public:
  static constexpr const char* kProgram = "/usr/sbin/in.tftpd";

  // Starts a server and waits until it answers (at most about 5 s).
  static Result<std::unique_ptr<TestTftpd>> start() {
    if (::access(kProgram, X_OK) != 0) return fail(std::string(kProgram) + " is missing (package tftpd-hpa)");
    char folder[] = "/tmp/rcu-tftpd-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return fail(systemError("mkdtemp", errno));
    std::unique_ptr<TestTftpd> server(new TestTftpd(folder));
    std::filesystem::create_directory(server->root_);
    // The transfers run as "nobody".
    ::chmod(server->root_.c_str(), 0777);
    Status last = fail(Error("not started"));
    for (int tries = 0; tries < 3; ++tries) {
      last = server->launch();
      if (last) return server;
      server->stop();
    }
    return fail(last.error());
  }

  ~TestTftpd() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  TestTftpd(const TestTftpd&) = delete;
  TestTftpd& operator=(const TestTftpd&) = delete;

  UdpAddress address() const { return address_; }
  // The folder uploads land in.
  const std::filesystem::path& root() const { return root_; }

 private:
  explicit TestTftpd(std::filesystem::path folder) : folder_(std::move(folder)), root_(folder_ / "root") {}

  Status launch() {
    auto port = freePort();
    if (!port) return fail(port.error());
    address_ = UdpAddress{Ipv4Address::loopback(), *port};
    // in.tftpd resolves its listening address with AI_ADDRCONFIG, which finds no IPv4 address on
    // a machine (or network namespace) that has only loopback. There, all addresses are loopback
    // ones, so listening on all of them exposes nothing.
    const std::string listen = onlyLoopback() ? ":" + std::to_string(*port) : address_.text();
    std::vector<std::string> args = {kProgram,   "--foreground", "--address",   listen,
                                     "--create", "--secure",     root_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int rc = ::posix_spawn(&pid_, kProgram, nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid_ = -1;
      return fail(systemError("posix_spawn in.tftpd", rc));
    }
    return waitReady();
  }

  // Asks for a file that does not exist until the server answers with anything.
  Status waitReady() {
    auto probe = UdpSocket::bind({Ipv4Address::loopback(), 0});
    if (!probe) return fail(probe.error());
    const uint8_t request[] = {0, 1, 'n', 'o', 'n', 'e', 0, 'o', 'c', 't', 'e', 't', 0};
    std::array<uint8_t, 600> buffer;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < giveUp) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return fail(Error("in.tftpd exited at start (port taken?)"));
      }
      (void)(*probe)->sendTo(address_, request);
      UdpReceived got = (*probe)->receive(buffer, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      if (got.status == UdpReceiveStatus::Ok) return ok();
    }
    return fail(Error("in.tftpd did not answer within 5 s"));
  }

  static bool onlyLoopback() {
    auto list = listInterfaces();
    if (!list) return false;
    for (const NetInterface& nic : *list) {
      if (!nic.loopback && !nic.addresses.empty()) return false;
    }
    return true;
  }

  static Result<uint16_t> freePort() {
    auto socket = UdpSocket::bind({Ipv4Address::loopback(), 0});
    if (!socket) return fail(socket.error());
    return (*socket)->localAddress().port;
  }

  // Ends the server's process group (the server and its transfers): politely, then after 2 s by
  // force. The group is signalled only while its leader is not yet reaped, so its id is ours.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= giveUp) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  std::filesystem::path folder_;
  std::filesystem::path root_;
  UdpAddress address_;
  pid_t pid_ = -1;
};
