// The serial tool's one open connection to the RS-485 bus: a serial port, or a UDP socket bound
// to one RCU host whose pass-through reaches the bus. Bytes go out and come in unchanged; the
// bootloader and serial host exchanges wrap and unwrap them.
//
// One receive task per link reads everything the other side sends. Each read (a chunk) is shown
// at once: logged as an "rx" line and, in serial mode, handed to the recorder. Only while an
// exchange waits for replies (waiting() > 0) is the chunk also queued for it; a full queue
// drops chunks rather than stall the reads, so the log and the recorder never miss a byte.
//
// On a serial line an exchange that listens (is inside receiveUntil) reads the line itself:
// after a chunk that arrived while one listened, the receive task lends the line to the
// exchanges and takes it back once none has listened for kLineLendIdle. A reply then reaches
// the exchange without waking a second thread first, which at high baud rates is most of the
// time between a reply and the next frame. The chunks an exchange reads are shown in the same
// way, before the exchange sees them.
//
// On a serial line the log never shows an RCU host's credential registers: a register read
// reply that carries any of them is replaced by one "info" line, whoever asked for it (a host
// operation, a custom command, nobody). Bytes that may begin such a reply wait for the bytes
// that decide them, at most kHeldReplyIdle plus twice a longest reply's time on the line. The
// recorder still gets every byte as it came: the raw recording is the user's own request.
//
// The exchange discipline (bootloader frames, serial host frames):
//
//   auto waiting = link.waitForReplies();   // on every way out, waiting drops again
//   link.drain();
//   if (Status s = link.send(frame); !s) return s;
//   if (Status s = link.receiveUntil(stop, timeout, accept); !s) return s;
//
// Thread rules: one exchange at a time reads the queue (the App's task slot ensures it); send,
// close and the other members may be called from any thread. The log sink and the receiver are
// called from the receive task, or from the thread of an exchange the line is lent to; never
// from two threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/chan.h"
#include "base/error.h"
#include "base/json.h"
#include "base/sinks.h"
#include "link/register_rx_filter.h"
#include "platform/serial_port.h"
#include "platform/udp_socket.h"

inline constexpr char kModeSerial[] = "serial";
inline constexpr char kModeUdp[] = "udp";

// Error texts.
inline constexpr char kInvalidUdpAddress[] = "请输入有效的 IPv4 地址和端口";
inline constexpr char kMissingPortOrBaud[] = "请选择串口和波特率";
inline constexpr char kLinkInterrupted[] = "通信连接已中断";

// The connection request from the page. JSON members are Mode, Port, LocalIP, RemoteIP,
// LocalPort, RemotePort and AppBaud, matched without regard to case; a missing one keeps its
// default, one of the wrong type fails the decoding.
struct Config {
  std::string mode;      // "serial" or "udp"
  std::string port;      // serial port name (serial mode)
  std::string localIP;   // address to bind (udp mode); "0.0.0.0" for every interface
  std::string remoteIP;  // the RCU host (udp mode)
  int localPort = 0;     // 0 to 65535, 0 = any free port
  int remotePort = 0;    // 1 to 65535
  int appBaud = 0;       // the rate the serial port is opened with
};
void from_json(const Json& json, Config& config);

class Link {
 public:
  static constexpr size_t kReadBufferBytes = 64 * 1024;  // enough for any UDP datagram
  static constexpr size_t kIncomingChunks = 256;
  static constexpr std::chrono::seconds kDropNoticeInterval{1};
  static constexpr std::chrono::seconds kUdpWriteTimeout{3};
  // How long the line must stay quiet before held bytes are decided without the rest.
  static constexpr std::chrono::milliseconds kHeldReplyIdle{250};
  // A lent serial line goes back to the receive task once no exchange has listened this long.
  static constexpr std::chrono::milliseconds kLineLendIdle{50};
  // An exchange reading the line itself looks at its stop token at least this often.
  static constexpr std::chrono::milliseconds kStopCheckInterval{20};

  // Told every chunk that is shown, just before its "rx" line (serial mode only).
  using Receiver = std::function<void(ByteView)>;
  // Told each queued chunk by receiveUntil; true when the awaited reply is complete.
  using Accept = std::function<bool(ByteView)>;

  // Starts a link over an open port opened at `baud`, or over a bound and connected socket.
  // openLink() is the usual way in; tests hand in ports of their own.
  static std::shared_ptr<Link> startSerial(LogSink& log, Receiver onReceive, std::unique_ptr<SerialPort> port,
                                           int baud);
  static std::shared_ptr<Link> startUdp(LogSink& log, std::unique_ptr<UdpSocket> socket);

  // Closes the link (see close()). Must not run while holding a lock that a watch() hook takes.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool isUdp() const { return udp_ != nullptr; }
  // The RCU host's address in UDP mode ("192.168.1.50"); empty in serial mode.
  std::string remoteIP() const { return udp_ ? udp_->peerAddress().ip.text() : std::string(); }
  // The rate the port was opened with (0 in UDP mode).
  int appBaud() const { return appBaud_; }
  // The port's current rate (0 in UDP mode).
  int baud() const { return baud_.load(); }
  // Changes the serial port's rate; fails with the port's error (or in UDP mode).
  Status setBaud(int baud);

  // Writes `data` (UDP: as one datagram, within kUdpWriteTimeout) and logs it as a "tx" line,
  // or, for a protected write, only as kProtectedWriteSent. A failed or short
  // write is logged as "TX 写入失败：已写 %d/%d 字节：%v" and returned.
  Status sendPacket(ByteView data, bool protectedWrite);
  Status send(ByteView data) { return sendPacket(data, false); }

  // Discards every queued chunk without waiting for more.
  void drain();

  // Hands each queued chunk, then on a lent serial line each chunk read, to `accept` until it
  // returns true, `timeout` passes (both without error: the caller knows from what it collected
  // whether the reply came), `stop` is requested (the cancellation error) or the receive task
  // ends or the line fails (kLinkInterrupted).
  Status receiveUntil(std::stop_token stop, std::chrono::steady_clock::duration timeout, const Accept& accept);

  // Counts one exchange as waiting for replies for as long as it lives.
  class [[nodiscard]] WaitingScope {
   public:
    explicit WaitingScope(Link& link) : link_(link) { link_.waiting_.fetch_add(1); }
    ~WaitingScope() { link_.waiting_.fetch_sub(1); }
    WaitingScope(const WaitingScope&) = delete;
    WaitingScope& operator=(const WaitingScope&) = delete;

   private:
    Link& link_;
  };
  WaitingScope waitForReplies() { return WaitingScope(*this); }
  // The number of exchanges now waiting.
  int32_t waiting() const { return waiting_.load(); }
  // The number of chunks now queued for the waiting exchange (diagnostics, tests).
  size_t queued() const { return incoming_.size(); }
  // Whether the serial line is lent to the exchanges now (diagnostics, tests).
  bool lineLent() const;

  // The first call raises done and closes the port or socket, which ends the read in progress;
  // every call then waits until the receive task has ended. Any thread, any number of times.
  void close();

  // True once the receive task has ended (by close() or by a read error).
  bool stopped() const { return stopped_.raised(); }

  // Runs `hook` once, on a thread of the link's own, after the receive task has ended. The hook
  // may close the link and drop the last reference to it. At most one hook per link.
  void watch(std::function<void(Link&)> hook);

 private:
  Link(LogSink& log, Receiver onReceive, std::unique_ptr<SerialPort> port, std::unique_ptr<UdpSocket> udp, int baud);

  // Who reads the serial line.
  enum class LineReader {
    kTask,      // the receive task
    kLent,      // nobody: the next listening exchange may borrow it
    kExchange,  // the exchange that borrowed it
  };

  // Counts one exchange as listening while it is inside receiveUntil.
  class ListeningScope;

  void receiveUdp();
  void receiveSerial();
  // Waits while the serial line is lent; false once the receive task must end.
  bool takeLine();
  // Lends the line after a chunk when an exchange listens, and wakes it.
  void lendLineIfListened();
  // Borrows a lent line for the calling exchange; false when it is not lent.
  bool borrowLine();
  void returnLine();
  // Reads the borrowed line for receiveUntil.
  Status readLine(std::stop_token stop, std::chrono::steady_clock::time_point deadline, const Accept& accept);

  // The reader's side of the serial line (the receive task's, or the borrowing exchange's).
  // Shows a chunk: recorder, then "rx" lines with credential replies withheld.
  void show(ByteView chunk);
  // When held bytes are to be decided without the rest (max() while none are held).
  SerialPort::Deadline heldUntil() const;
  void flushHeld();
  // Logs a read failure that ends the link (nothing while it is being closed).
  void showReadFailure(const Error& error);

  // How long held bytes may wait for the rest of a reply at the line's current rate.
  std::chrono::steady_clock::duration heldReplyWait() const;
  // Puts a chunk on the queue for the waiting exchange; false when the task must end.
  bool enqueue(Bytes chunk);

  // Constant after construction.
  LogSink& log_;
  const Receiver onReceive_;
  const std::unique_ptr<SerialPort> port_;  // exactly one of port_ and udp_
  const std::unique_ptr<UdpSocket> udp_;
  const int appBaud_;

  std::atomic<int> baud_;
  std::atomic<int32_t> waiting_{0};

  Chan<Bytes> incoming_{kIncomingChunks};
  Signal done_;
  Signal stopped_;
  std::once_flag closeOnce_;

  // Used by the receive task only.
  uint64_t dropped_ = 0;
  std::chrono::steady_clock::time_point lastDropNotice_{};
  bool droppedBefore_ = false;

  // Who reads the serial line, and who listens.
  mutable std::mutex lineMu_;
  std::condition_variable lineCv_;                        // the link is done or a borrowed read failed
  LineReader lineReader_ = LineReader::kTask;             // guarded by lineMu_
  int listening_ = 0;                                     // guarded by lineMu_: exchanges in receiveUntil
  std::chrono::steady_clock::time_point lastListened_{};  // guarded by lineMu_: when one last left it
  bool lineFailed_ = false;                               // guarded by lineMu_: a borrowed read failed

  // Serial mode: used by the line's reader only (see lineReader_); handed over under lineMu_.
  Bytes readBuffer_;
  RegisterRXFilter filter_;
  std::chrono::steady_clock::time_point lastChunk_{};

  std::mutex watchMu_;
  std::jthread watcher_;   // guarded by watchMu_ while watch() starts it
  std::jthread receiver_;  // last: starts once every field above exists
};

// Opens a link for `config`. UDP mode: both addresses IPv4 (dotted or IPv4-mapped), local port
// 0 to 65535 and remote port 1 to 65535, else kInvalidUdpAddress; the socket is bound to the
// local address and connected to the remote one. Any other mode is taken as serial: an empty
// port or a rate of 0 or less fails with kMissingPortOrBaud. Opening errors are the system's.
// In serial mode the first of `receivers`, if any, is told every shown chunk; a UDP link
// records nothing.
Result<std::shared_ptr<Link>> openLink(LogSink& log, const std::vector<Link::Receiver>& receivers,
                                       const Config& config);
