// Serial ports: the list of ports present and an open port with a blocking, cancellable read.
#pragma once

#include <chrono>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

struct SerialPortInfo {
  std::string name;         // the device path, as opened by openSerialPort ("/dev/ttyUSB0")
  std::string description;  // the device's product name ("CP2102 USB to UART Bridge Controller");
                            // empty when the system knows none
};

// The serial ports present, in the order the system lists them (pseudo-terminals are not
// listed, but open all the same). Fails only when the system's list cannot be read.
Result<std::vector<SerialPortInfo>> listSerialPorts();

// The text of the error that read, write and setBaud return once close() has been called.
inline constexpr char kSerialPortClosed[] = "串口已关闭";

// An open serial port. The real one is made by openSerialPort; tests may implement their own.
//
// Thread rules: one thread reads while others write, change the baud rate or close; close()
// may be called from any thread, any number of times.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  using Deadline = std::chrono::steady_clock::time_point;

  // Waits until bytes arrive and stores up to buffer.size() of them; returns how many (at
  // least one), or 0 once `deadline` has passed with nothing there. Returns an error when the
  // port fails or goes away (adapter unplugged, other side of a pseudo-terminal closed), and
  // kSerialPortClosed when close() is called before or during the wait.
  virtual Result<size_t> readUntil(std::span<uint8_t> buffer, Deadline deadline) = 0;

  // readUntil() without a time limit: at least one byte, or an error.
  Result<size_t> read(std::span<uint8_t> buffer) { return readUntil(buffer, Deadline::max()); }

  // Writes all of `data`, waiting as long as the driver needs; returns the number of bytes
  // written (all of them on success).
  virtual Result<size_t> write(ByteView data) = 0;

  // Changes the baud rate at once; any positive rate, standard or not.
  virtual Status setBaud(int baud) = 0;

  // Ends a read or write in progress, which returns kSerialPortClosed, and releases the port.
  // Idempotent; returns after the port's descriptor is closed.
  virtual void close() = 0;
};

// Opens the port at `path` (any terminal device, /dev/pts/N included) for exclusive use with
// `baud`, 8 data bits, no parity, one stop bit, raw mode, no flow control, RTS and DTR off.
// Errors carry the system's text ("open /dev/ttyUSB0: No such file or directory"); for the
// common causes a Chinese explanation stands before it (see explainPortOpenError).
Result<std::unique_ptr<SerialPort>> openSerialPort(const std::string& path, int baud);

// What a field engineer should check when a port cannot be opened or locked with the system
// error `errnum`: the port is missing, access is denied (the dialout group), or another program
// holds it. Empty for other errors, whose system text speaks for itself.
std::string explainPortOpenError(int errnum);
