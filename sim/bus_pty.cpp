/*
 * Plays a serial line over a pseudo-terminal. open() prepares a raw terminal side and starts the
 * reader thread, which cuts the bytes arriving on the controlling side into checked frames. Each
 * frame goes to the bus with the time at which its first byte would have started on a real wire,
 * and replies come back through deliver(). The terminal's current rate links the two directions:
 * it sets the timing of a request and decides whether a reply is readable.
 */
#include "sim/bus_pty.h"

// termios2 comes from the kernel headers, which clash with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

// The header fields read below reach up to byte 7, so fewer bytes than this cannot be judged yet.
constexpr size_t kHeaderBytes = 8;
constexpr uint8_t kFirstCommand = 0xC0;
constexpr uint8_t kLastCommand = 0xC9;
constexpr int kPollMs = 50;
constexpr uint8_t kNoise = 0xFF;

struct Rate {
  tcflag_t code;
  int baud;
};
constexpr Rate kRates[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},       {B9600, 9600},
                           {B19200, 19200},   {B38400, 38400},   {B57600, 57600},     {B115200, 115200},
                           {B230400, 230400}, {B460800, 460800}, {B921600, 921600},   {B1000000, 1000000},
                           {B500000, 500000}, {B576000, 576000}, {B1152000, 1152000}, {B2000000, 2000000}};

// Without raw mode the terminal would echo replies back as if they were requests and alter or
// swallow bytes such as 0x0D or 0x11. If the settings cannot be read, they stay as they are.
void makeRaw(int fd, int baud) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return;
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // With its own rate bits cleared, the input side follows the output rate. BOTHER then makes the
  // numeric speeds below count.
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= CS8 | BOTHER;
  t.c_ispeed = speed_t(baud);
  t.c_ospeed = speed_t(baud);
  (void)::ioctl(fd, TCSETS2, &t);
}

// The sum is kept modulo 256: F0 + 20 gives 10, so a closing byte of EF makes it FF.
bool sumsToFF(ByteView bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return sum == 0xFF;
}

}  // namespace

Result<std::unique_ptr<BusPty>> BusPty::open(SimBus& bus, const std::string& linkPath) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return fail(systemError("posix_openpt", errno));
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    // Saved first, because close() may overwrite errno.
    const int e = errno;
    ::close(master);
    return fail(systemError("pseudo-terminal", e));
  }
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    const int e = errno;
    ::close(master);
    return fail(systemError(std::string("open ") + name, e));
  }
  // Done before the link appears, so a tool that finds the link meets a raw line at kInitialBaud.
  makeRaw(slave, kInitialBaud);

  if (!linkPath.empty()) {
    std::error_code ec;
    // This also catches a dangling link. create_symlink sets ec anew, so a failed removal surfaces
    // as its error.
    if (std::filesystem::is_symlink(linkPath, ec)) std::filesystem::remove(linkPath, ec);
    std::filesystem::create_symlink(name, linkPath, ec);
    if (ec) {
      ::close(slave);
      ::close(master);
      return fail(Error("symlink " + linkPath + ": " + ec.message()));
    }
  }
  return std::unique_ptr<BusPty>(new BusPty(bus, master, slave, name, linkPath));
}

// The thread starts inside the initializer list and uses the other members at once, so reader_ has
// to be initialized after them.
BusPty::BusPty(SimBus& bus, int master, int slave, std::string path, std::string linkPath)
    : bus_(bus),
      master_(master),
      slave_(slave),
      path_(std::move(path)),
      linkPath_(std::move(linkPath)),
      reader_([this](std::stop_token stop) { run(stop); }) {}

// The thread must have ended before the descriptors close, or it could poll a number already
// reused. On an idle line it notices the stop within kPollMs.
BusPty::~BusPty() {
  reader_.request_stop();
  reader_.join();
  if (!linkPath_.empty()) {
    std::error_code ec;
    if (std::filesystem::is_symlink(linkPath_, ec)) std::filesystem::remove(linkPath_, ec);
  }
  ::close(slave_);
  ::close(master_);
}

// On a pseudo-terminal the controlling side reports the terminal side's settings. A failure gives
// 0.
int BusPty::lineBaud() const {
  termios2 t{};
  if (::ioctl(master_, TCGETS2, &t) != 0) return 0;
  const tcflag_t code = t.c_cflag & CBAUD;
  if (code == BOTHER) return int(t.c_ospeed);
  for (const Rate& r : kRates) {
    if (r.code == code) return r.baud;
  }
  return int(t.c_ospeed);
}

void BusPty::deliver(ByteView reply, int baud) {
  // A receiver set to another rate hears only noise.
  const Bytes noise(reply.size(), kNoise);
  const ByteView bytes = lineBaud() == baud ? reply : ByteView(noise);
  size_t done = 0;
  // A write may take only part of the reply, so the rest is offered again. An error other than
  // EINTR drops what is left.
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

void BusPty::run(std::stop_token stop) {
  using Clock = SimBus::Clock;
  Bytes line;  // bytes of the frame being received
  // When the last byte read so far would have left the line: the terminal hands over at once
  // what a real line carries bit by bit, so a frame ends one line time after its bytes came.
  Clock::time_point lineEnd{};
  Clock::time_point lastByte{};
  int rate = 0;
  uint8_t buffer[65536];
  auto deliver = [this](ByteView reply, int baud) { this->deliver(reply, baud); };

  while (!stop.stop_requested()) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) continue;
    const Clock::time_point now = Clock::now();
    const int baud = lineBaud();
    // Must come before the new bytes are added, so that a stale partial frame is not joined to
    // them.
    if (!line.empty() && (now - lastByte > kResyncGap || baud != rate)) line.clear();
    if (line.empty()) rate = baud;
    line.insert(line.end(), buffer, buffer + n);
    // Bytes that arrive while earlier ones are still on the simulated wire queue behind them: 10
    // ms of data at time 0 and 5 ms of data at time 4 end at 15, not at 9.
    lineEnd = std::max(lineEnd, now) + SimBus::wireTime(size_t(n), rate);

    while (line.size() >= kHeaderBytes) {
      // Little-endian length of the whole frame, header included: 0C 00 means 12 bytes.
      const size_t length = size_t(line[4]) | size_t(line[5]) << 8;
      const bool bootloader = line[7] >= kFirstCommand && line[7] <= kLastCommand;
      if (length < kHeaderBytes || !(bootloader || SimSerialHost::isRequestHeader(line))) {
        // Only one byte is dropped, so a real header that begins inside the rejected bytes is
        // still found.
        line.erase(line.begin());
        continue;
      }
      if (line.size() < length) break;
      if (!sumsToFF(ByteView(line.data(), length))) {
        line.erase(line.begin());
        continue;
      }
      const Bytes frame(line.begin(), line.begin() + std::ptrdiff_t(length));
      line.erase(line.begin(), line.begin() + std::ptrdiff_t(length));
      // Devices answer from the frame's last byte on, wherever the read that brought it began.
      const Clock::time_point frameEnd = lineEnd - SimBus::wireTime(line.size(), rate);
      // With two 10-byte frames in one read, the first ends 10 byte times before lineEnd and
      // starts 10 earlier still.
      bus_.transmit(frame, rate, frameEnd - SimBus::wireTime(frame.size(), rate), deliver);
    }
    // Taken after the frames are handled, so time spent in the bus does not count as a pause on
    // the line.
    lastByte = Clock::now();
  }
}
