// A pseudo-terminal pair for tests and benchmarks: the link opens the terminal side by its path
// like any serial port, the test plays the device on the controlling side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "base/bytes.h"

class TestPty {
 public:
  TestPty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("openpt");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
    path_ = name;
  }
  ~TestPty() { hangUp(); }
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  // The terminal side, to open as a serial port.
  const std::string& path() const { return path_; }

  // Plays the device: writes all of `data` towards the port.
  void write(ByteView data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(master_, data.data() + done, data.size() - done);
      if (n < 0) throw std::runtime_error("pty write");
      done += size_t(n);
    }
  }

  // Reads what the port sent, waiting at most `timeout` for each piece, until `count` bytes
  // came or the wait ran out.
  Bytes read(size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    Bytes out;
    while (out.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, int(timeout.count())) <= 0) break;
      uint8_t buf[4096];
      ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - out.size()));
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  // The device goes away: the port's next read fails.
  void hangUp() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string path_;
};
