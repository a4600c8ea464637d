// Serial ports on Windows: the port opened for overlapped I/O, so that a wait for bytes or for a
// write's end waits on the port's closing event at the same time; close() sets that event,
// cancels what is under way and closes the handle once the last call has left. Names come from the
// system's list of serial devices (HARDWARE\DEVICEMAP\SERIALCOMM), descriptions from the device
// installation data of the Ports class.
#include "platform/serial_port.h"

#include <windows.h>

#include <devguid.h>
#include <objbase.h>
#include <setupapi.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/wide.h"
#include "platform/port_descriptions.h"

namespace {

// How long a read that found nothing waits (for close() only) before it looks again. The
// drivers' own ways to wait for a first byte (a read timeout, WaitCommEvent) are not kept
// alike by every driver, USB adapters' and Wine's included; looking again bounds a reply's delay
// by this figure everywhere.
constexpr DWORD kReadSliceMillis = 5;

Error closedError() { return Error(ErrorCode::Closed, kSerialPortClosed); }

Error portError(std::string_view op, const std::string& path, DWORD code) {
  return windowsError(fmt::format("{} {}", op, path), code);
}

// An open failure with its explanation in front of the system's text; the code stays.
Error openError(const std::string& path, DWORD code) {
  Error system = portError("open", path, code);
  const std::string why = explainPortOpenError(int(code));
  if (why.empty()) return system;
  return Error(system.code(), why + "：" + system.message());
}

// "COM10" must be opened through the device namespace; "COM1" to "COM9" may be, too.
std::wstring devicePath(const std::string& name) {
  if (name.starts_with("\\\\.\\")) return widen(name);
  return L"\\\\.\\" + widen(name);
}

DWORD waitMillis(SerialPort::Deadline deadline) {
  if (deadline == SerialPort::Deadline::max()) return INFINITE;
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= INFINITE ? INFINITE - 1 : DWORD(ms);
}

// Raw 8N1 without flow control, RTS and DTR off; any positive rate is passed to the driver.
Status configure(HANDLE h, const std::string& path, int baud) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return fail(portError("get mode of", path, GetLastError()));
  dcb.BaudRate = DWORD(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h, &dcb)) return fail(portError("set mode of", path, GetLastError()));
  // A read returns at once with what the driver holds (possibly nothing).
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  if (!SetCommTimeouts(h, &timeouts)) return fail(portError("set timeouts of", path, GetLastError()));
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return ok();
}

class WindowsSerialPort : public SerialPort {
 public:
  WindowsSerialPort(HANDLE h, HANDLE closing, std::string path) : h_(h), closing_(closing), path_(std::move(path)) {}
  ~WindowsSerialPort() override {
    close();
    CloseHandle(closing_);
  }

  Result<size_t> readUntil(std::span<uint8_t> buffer, Deadline deadline) override {
    if (!enter()) return fail(closedError());
    Result<size_t> r = readEntered(buffer, deadline);
    leave();
    return r;
  }

  Result<size_t> write(ByteView data) override {
    if (!enter()) return fail(closedError());
    size_t written = 0;
    Result<size_t> r = size_t(0);
    while (written < data.size()) {
      r = transfer(true, const_cast<uint8_t*>(data.data()) + written, data.size() - written);
      if (!r) break;
      written += *r;
    }
    leave();
    if (!r) return fail(r.error());
    return written;
  }

  Status setBaud(int baud) override {
    if (baud <= 0) return fail(fmt::format("set baud rate {} on {}: invalid rate", baud, path_));
    if (!enter()) return fail(closedError());
    Status s;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h_, &dcb)) {
      s = fail(portError("get mode of", path_, GetLastError()));
    } else {
      dcb.BaudRate = DWORD(baud);
      if (!SetCommState(h_, &dcb)) s = fail(portError("set baud rate of", path_, GetLastError()));
    }
    leave();
    return s;
  }

  void close() override {
    std::unique_lock lock(mu_);
    if (closeBegun_) {
      cv_.wait(lock, [&] { return closeFinished_; });
      return;
    }
    closeBegun_ = true;
    SetEvent(closing_);
    cv_.wait(lock, [&] { return active_ == 0; });
    CloseHandle(h_);
    closeFinished_ = true;
    cv_.notify_all();
  }

 private:
  bool enter() {
    std::lock_guard lock(mu_);
    if (closeBegun_) return false;
    ++active_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mu_);
    if (--active_ == 0) cv_.notify_all();
  }

  Result<size_t> readEntered(std::span<uint8_t> buffer, Deadline deadline) {
    for (;;) {
      Result<size_t> n = transfer(false, buffer.data(), buffer.size(), waitMillis(deadline));
      if (!n || *n > 0) return n;
      const DWORD left = waitMillis(deadline);
      if (left == 0) return size_t(0);
      if (WaitForSingleObject(closing_, std::min(left, kReadSliceMillis)) == WAIT_OBJECT_0) return fail(closedError());
    }
  }

  // One read (what the driver holds, possibly nothing; a driver that waits for bytes instead is
  // cancelled after `millis`) or write (waits for the driver) of up to `size` bytes. A close
  // ends the wait at once.
  Result<size_t> transfer(bool writing, uint8_t* data, size_t size, DWORD millis = INFINITE) {
    const DWORD want = DWORD(std::min<size_t>(size, 1u << 20));
    DWORD done = 0;
    Result<bool> finished = overlapped(
        [&](OVERLAPPED* ov, DWORD* n) {
          return writing ? WriteFile(h_, data, want, n, ov) : ReadFile(h_, data, want, n, ov);
        },
        millis, &done, writing ? "write" : "read");
    if (!finished) return fail(finished.error());
    if (writing && done == 0) return fail(portError("write", path_, ERROR_WRITE_FAULT));
    return size_t(done);
  }

  // Starts an overlapped operation with `start(ov, &done)` and waits for it, for close() and at
  // most `millis`. True when it finished (`done` gets its count), false when the time ran out;
  // a close fails with closedError(), an operation that fails with "<op> <port>: <system text>".
  template <typename Start>
  Result<bool> overlapped(Start&& start, DWORD millis, DWORD* done, std::string_view op) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return fail(lastWindowsError("CreateEvent"));
    DWORD count = 0;
    BOOL ok = start(&ov, &count);
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    bool closed = false;
    bool timedOut = false;
    if (!ok && err == ERROR_IO_PENDING) {
      HANDLE events[2] = {closing_, ov.hEvent};
      DWORD w = WaitForMultipleObjects(2, events, FALSE, millis);
      if (w != WAIT_OBJECT_0 + 1) {
        // Closed or out of time: cancel, then wait for the cancelled operation, which may still
        // have finished meanwhile.
        closed = w == WAIT_OBJECT_0;
        timedOut = !closed;
        CancelIoEx(h_, &ov);
      }
      ok = GetOverlappedResult(h_, &ov, &count, TRUE);
      err = ok ? ERROR_SUCCESS : GetLastError();
    }
    CloseHandle(ov.hEvent);
    if (done != nullptr) *done = count;
    if (ok) return true;
    if (closed) return fail(closedError());
    if (timedOut && err == ERROR_OPERATION_ABORTED) return false;
    return fail(portError(op, path_, err));
  }

  const HANDLE h_;
  const HANDLE closing_;  // manual reset, set by close()
  const std::string path_;

  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;              // calls inside the port; guarded by mu_
  bool closeBegun_ = false;     // guarded by mu_
  bool closeFinished_ = false;  // guarded by mu_
};

// The names of the serial devices present: the values of HARDWARE\DEVICEMAP\SERIALCOMM.
Result<std::vector<std::string>> serialDeviceNames() {
  HKEY key = nullptr;
  LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};  // no serial device at all
  if (opened != ERROR_SUCCESS) return fail(windowsError("list serial ports", DWORD(opened)));
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    wchar_t valueName[256];
    DWORD valueNameLength = 256;
    wchar_t data[256];
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    LSTATUS r = RegEnumValueW(key, i, valueName, &valueNameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                              &dataBytes);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring name(data, dataBytes / sizeof(wchar_t));
    while (!name.empty() && name.back() == L'\0') name.pop_back();
    if (!name.empty()) names.push_back(narrow(name));
  }
  RegCloseKey(key);
  return names;
}

// The port description table: upper-case COM name → the device's friendly name without it.
// Any failure leaves the table empty (or as far as it got): descriptions are a convenience.
std::map<std::string, std::string> portDescriptions() {
  std::map<std::string, std::string> table;
  GUID ports{};
  if (CLSIDFromString(L"{4D36E978-E325-11CE-BFC1-08002BE10318}", &ports) != NOERROR) return table;
  HDEVINFO devices = SetupDiGetClassDevsExW(&ports, nullptr, nullptr, DIGCF_PRESENT, nullptr, nullptr, nullptr);
  if (devices == INVALID_HANDLE_VALUE) return table;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    wchar_t name[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, &type, reinterpret_cast<BYTE*>(name),
                                           sizeof name - sizeof(wchar_t), nullptr) ||
        type != REG_SZ) {
      continue;
    }
    name[511] = L'\0';
    if (auto entry = portDescriptionEntry(narrow(name))) table[entry->first] = entry->second;
  }
  SetupDiDestroyDeviceInfoList(devices);
  return table;
}

}  // namespace

std::string explainPortOpenError(int code) {
  switch (DWORD(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
      return "串口不存在或已拔出，请检查串口线、USB 转换器和端口名";
    // Windows answers "access denied" for a port that another program holds.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return "串口正被其他程序占用，请关闭其他串口工具后重试";
    default:
      return "";
  }
}

Result<std::unique_ptr<SerialPort>> openSerialPort(const std::string& path, int baud) {
  if (baud <= 0) return fail(fmt::format("open {}: invalid baud rate {}", path, baud));
  // No sharing: the port is ours alone while it is open.
  HANDLE h = CreateFileW(devicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(openError(path, GetLastError()));
  if (Status s = configure(h, path, baud); !s) {
    CloseHandle(h);
    return fail(s.error());
  }
  HANDLE closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (closing == nullptr) {
    Error e = lastWindowsError("CreateEvent");
    CloseHandle(h);
    return fail(e);
  }
  return std::make_unique<WindowsSerialPort>(h, closing, path);
}

Result<std::vector<SerialPortInfo>> listSerialPorts() {
  auto names = serialDeviceNames();
  if (!names) return fail(names.error());
  const auto descriptions = portDescriptions();
  std::vector<SerialPortInfo> out;
  for (std::string& name : *names) {
    std::string upper = name;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    auto d = descriptions.find(upper);
    out.push_back(SerialPortInfo{std::move(name), d != descriptions.end() ? d->second : std::string()});
  }
  return out;
}
