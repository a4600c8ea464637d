#include "platform/serial_port.h"

// termios2 (arbitrary baud rates) comes from the kernel headers, which clash with <termios.h>:
// this file uses the kernel's definitions only.
#include <asm/termbits.h>
#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/fd_guard.h"

namespace {

struct StandardRate {
  int baud;
  tcflag_t code;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Sets both directions to `baud`: the standard code when there is one (every driver knows
// those), else BOTHER with the rate itself.
void setSpeed(termios2& t, int baud) {
  tcflag_t code = BOTHER;
  for (const StandardRate& r : kStandardRates) {
    if (r.baud == baud) code = r.code;
  }
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));  // input speed bits 0: same as output
  t.c_cflag |= code;
  t.c_ispeed = speed_t(baud);
  t.c_ospeed = speed_t(baud);
}

Error portError(std::string_view op, const std::string& path, int errnum) {
  return systemError(fmt::format("{} {}", op, path), errnum);
}

Error closedError() { return Error(ErrorCode::Closed, kSerialPortClosed); }

// An open or lock failure with its explanation in front of the system's text; the code stays.
Error openError(std::string_view op, const std::string& path, int errnum) {
  Error system = portError(op, path, errnum);
  const std::string why = explainPortOpenError(errnum);
  if (why.empty()) return system;
  return Error(system.code(), why + "：" + system.message());
}

class PosixSerialPort : public SerialPort {
 public:
  PosixSerialPort(std::unique_ptr<FdGuard> guard, std::string path)
      : guard_(std::move(guard)), path_(std::move(path)) {}
  ~PosixSerialPort() override { close(); }

  Result<size_t> readUntil(std::span<uint8_t> buffer, Deadline deadline) override {
    if (!guard_->enter()) return fail(closedError());
    Result<size_t> r = readEntered(buffer, deadline);
    guard_->leave();
    return r;
  }

  Result<size_t> write(ByteView data) override {
    if (!guard_->enter()) return fail(closedError());
    Result<size_t> r = writeEntered(data);
    guard_->leave();
    return r;
  }

  Status setBaud(int baud) override {
    if (baud <= 0) return fail(fmt::format("set baud rate {} on {}: invalid rate", baud, path_));
    if (!guard_->enter()) return fail(closedError());
    termios2 t;
    Status s;
    if (::ioctl(guard_->fd(), TCGETS2, &t) != 0) {
      s = fail(portError("get mode of", path_, errno));
    } else {
      setSpeed(t, baud);
      if (::ioctl(guard_->fd(), TCSETS2, &t) != 0) s = fail(portError("set baud rate of", path_, errno));
    }
    guard_->leave();
    return s;
  }

  void close() override { guard_->close(); }

 private:
  // Waits until the port is ready for `events` (or reports a hang-up in `revents`); fails when
  // the port was closed meanwhile or the wait itself failed.
  // Waits until the port is ready for `events` (or reports a hang-up in `revents`), or until
  // `deadline` (false); fails when the port was closed meanwhile or the wait itself failed.
  Result<bool> waitFor(short events, short& revents, Deadline deadline = Deadline::max()) {
    int errnum = 0;
    switch (guard_->wait(events, deadline, revents, errnum)) {
      case FdGuard::Wait::Closed:
        return fail(closedError());
      case FdGuard::Wait::Error:
        return fail(portError("poll", path_, errnum));
      case FdGuard::Wait::Timeout:
        return false;
      case FdGuard::Wait::Ready:
        break;
    }
    return true;
  }

  Result<size_t> readEntered(std::span<uint8_t> buffer, Deadline deadline) {
    for (;;) {
      short revents = 0;
      Result<bool> ready = waitFor(POLLIN, revents, deadline);
      if (!ready) return fail(ready.error());
      if (!*ready) return size_t(0);
      // Read even on POLLHUP/POLLERR: bytes still buffered come first, then the error.
      ssize_t n = ::read(guard_->fd(), buffer.data(), buffer.size());
      if (n > 0) return size_t(n);
      if (n == 0) return fail(fmt::format("read {}: EOF", path_));
      int e = errno;
      // A hang-up with nothing to read would wake every poll at once: end instead of spinning.
      if (e == EAGAIN && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) e = EIO;
      if (e == EAGAIN || e == EINTR) continue;
      return fail(portError("read", path_, e));
    }
  }

  Result<size_t> writeEntered(ByteView data) {
    size_t written = 0;
    while (written < data.size()) {
      ssize_t n = ::write(guard_->fd(), data.data() + written, data.size() - written);
      if (n > 0) {
        written += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(portError("write", path_, errno));
      short revents = 0;
      if (Result<bool> s = waitFor(POLLOUT, revents); !s) return fail(s.error());
    }
    return written;
  }

  std::unique_ptr<FdGuard> guard_;
  const std::string path_;
};

// Raw 8N1 without flow control: every byte passes unchanged, a read returns as soon as one
// byte is there.
Status configure(int fd, const std::string& path, int baud) {
  termios2 t;
  if (::ioctl(fd, TCGETS2, &t) != 0) return fail(portError("get mode of", path, errno));
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  setSpeed(t, baud);
  if (::ioctl(fd, TCSETS2, &t) != 0) return fail(portError("set mode of", path, errno));

  // Pseudo-terminals have no modem lines and refuse the request; real ports must obey it.
  int lines = TIOCM_RTS | TIOCM_DTR;
  if (::ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    return fail(portError("clear RTS/DTR of", path, errno));
  }
  return ok();
}

}  // namespace

std::string explainPortOpenError(int errnum) {
  switch (errnum) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "串口不存在或已拔出，请检查串口线、USB 转换器和端口名";
    case EACCES:
    case EPERM:
      return "没有打开串口的权限，请把当前用户加入 dialout 组（sudo usermod -aG dialout 用户名）后重新登录";
    case EBUSY:
      return "串口正被其他程序占用，请关闭其他串口工具后重试";
    default:
      return "";
  }
}

Result<std::unique_ptr<SerialPort>> openSerialPort(const std::string& path, int baud) {
  if (baud <= 0) return fail(fmt::format("open {}: invalid baud rate {}", path, baud));
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(openError("open", path, errno));
  // Keep other programs off the port while it is ours (root is not kept off).
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    int e = errno;
    ::close(fd);
    return fail(openError("lock", path, e));
  }
  if (Status s = configure(fd, path, baud); !s) {
    ::close(fd);
    return fail(s.error());
  }
  auto guard = FdGuard::create(fd);
  if (!guard) return fail(guard.error());
  return std::make_unique<PosixSerialPort>(std::move(*guard), path);
}

Result<std::vector<SerialPortInfo>> listSerialPorts() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    char* message = sp_last_error_message();
    Error e(fmt::format("list serial ports: {}", message != nullptr ? message : "unknown error"));
    sp_free_error_message(message);
    return fail(e);
  }
  std::vector<SerialPortInfo> out;
  for (sp_port** p = ports; *p != nullptr; ++p) {
    SerialPortInfo info;
    info.name = sp_get_port_name(*p);
    if (const char* d = sp_get_port_description(*p); d != nullptr) info.description = d;
    // Without a product name the library repeats the device name: that is no description.
    if (info.description == info.name || info.description == std::filesystem::path(info.name).filename()) {
      info.description.clear();
    }
    out.push_back(std::move(info));
  }
  sp_free_port_list(ports);
  return out;
}
