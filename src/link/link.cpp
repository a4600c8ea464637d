#include "link/link.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/cancel.h"
#include "link/register_rx_filter.h"
#include "platform/ipv4.h"

namespace {

constexpr int kMaxPort = 65535;

}  // namespace

void from_json(const Json& json, Config& config) {
  readMember(json, "Mode", config.mode);
  readMember(json, "Port", config.port);
  readMember(json, "LocalIP", config.localIP);
  readMember(json, "RemoteIP", config.remoteIP);
  readMember(json, "LocalPort", config.localPort);
  readMember(json, "RemotePort", config.remotePort);
  readMember(json, "AppBaud", config.appBaud);
}

Link::Link(LogSink& log, Receiver onReceive, std::unique_ptr<SerialPort> port, std::unique_ptr<UdpSocket> udp,
           int baud)
    : log_(log),
      onReceive_(std::move(onReceive)),
      port_(std::move(port)),
      udp_(std::move(udp)),
      appBaud_(baud),
      baud_(baud),
      readBuffer_(port_ ? kReadBufferBytes : 0),
      receiver_([this] {
        if (udp_) {
          receiveUdp();
        } else {
          receiveSerial();
        }
        incoming_.close();
        stopped_.raise();
      }) {}

std::shared_ptr<Link> Link::startSerial(LogSink& log, Receiver onReceive, std::unique_ptr<SerialPort> port,
                                        int baud) {
  return std::shared_ptr<Link>(new Link(log, std::move(onReceive), std::move(port), nullptr, baud));
}

std::shared_ptr<Link> Link::startUdp(LogSink& log, std::unique_ptr<UdpSocket> socket) {
  return std::shared_ptr<Link>(new Link(log, nullptr, nullptr, std::move(socket), 0));
}

Link::~Link() {
  close();
  // A watch hook may drop the last reference on its own thread; that thread cannot join itself.
  if (watcher_.joinable() && watcher_.get_id() == std::this_thread::get_id()) watcher_.detach();
}

Status Link::setBaud(int baud) {
  if (!port_) return fail("UDP 连接没有串口波特率");
  if (Status s = port_->setBaud(baud); !s) return s;
  baud_.store(baud);
  return ok();
}

Status Link::sendPacket(ByteView data, bool protectedWrite) {
  size_t written = 0;
  Status status;
  if (udp_) {
    status = udp_->send(data, std::chrono::steady_clock::now() + kUdpWriteTimeout);
    if (status) written = data.size();
  } else if (Result<size_t> n = port_->write(data); !n) {
    status = fail(n.error());
  } else {
    written = *n;
    if (written < data.size()) status = fail("short write");
  }
  if (!status) {
    log_.log("error", formatMessage("TX 写入失败：已写 %d/%d 字节：%v", written, data.size(), status.error()));
    return status;
  }
  if (protectedWrite) {
    log_.log("info", kProtectedWriteSent);
  } else {
    log_.log("tx", hexBytes(data));
  }
  return ok();
}

void Link::drain() {
  while (incoming_.tryReceive()) {
  }
}

class Link::ListeningScope {
 public:
  explicit ListeningScope(Link& link) : link_(link) {
    std::lock_guard lock(link_.lineMu_);
    ++link_.listening_;
  }
  // Wakes nobody: between a reply and the next frame every wake-up counts. The receive task
  // looks again by itself.
  ~ListeningScope() {
    std::lock_guard lock(link_.lineMu_);
    --link_.listening_;
    link_.lastListened_ = std::chrono::steady_clock::now();
  }
  ListeningScope(const ListeningScope&) = delete;
  ListeningScope& operator=(const ListeningScope&) = delete;

 private:
  Link& link_;
};

Status Link::receiveUntil(std::stop_token stop, std::chrono::steady_clock::duration timeout, const Accept& accept) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const ListeningScope listening(*this);
  for (;;) {
    if (port_ && borrowLine()) {
      Status s = readLine(stop, deadline, accept);
      returnLine();
      return s;
    }
    Bytes chunk;
    switch (incoming_.receiveUntil(chunk, deadline, stop)) {
      case RecvStatus::Ok:
        // An empty chunk says the line has been lent meanwhile.
        if (!chunk.empty() && accept(chunk)) return ok();
        break;
      case RecvStatus::Timeout: return ok();
      case RecvStatus::Stopped: return fail(cancelledError());
      case RecvStatus::Closed: return fail(kLinkInterrupted);
    }
  }
}

void Link::close() {
  std::call_once(closeOnce_, [this] {
    done_.raise();
    { std::lock_guard lock(lineMu_); }  // a receive task waiting for a lent line sees done_
    lineCv_.notify_all();
    if (udp_) {
      udp_->close();
    } else {
      port_->close();
    }
  });
  stopped_.wait();
}

void Link::watch(std::function<void(Link&)> hook) {
  // The hook may end this link's life: it lives in the thread's own copy of the lambda, and
  // nothing of the link is touched after it returns.
  std::lock_guard lock(watchMu_);
  watcher_ = std::jthread([this, hook = std::move(hook)] {
    stopped_.wait();
    { std::lock_guard assigned(watchMu_); }  // watcher_ is set before the hook may end the link
    hook(*this);
  });
}

std::chrono::steady_clock::duration Link::heldReplyWait() const {
  // A longest register reply, ten bit times per byte, twice over for adapters that deliver late.
  constexpr int64_t kReplyBits = 2 * int64_t(kLongestRegisterReply) * 10;
  const int baud = std::max(baud_.load(), 1);
  return kHeldReplyIdle + std::chrono::microseconds(kReplyBits * 1'000'000 / baud);
}

bool Link::enqueue(Bytes chunk) {
  if (done_.raised()) return false;
  if (incoming_.trySend(std::move(chunk))) return true;
  ++dropped_;
  const auto now = std::chrono::steady_clock::now();
  if (!droppedBefore_ || now - lastDropNotice_ >= kDropNoticeInterval) {
    log_.log("error", formatMessage("协议接收队列已满，累计丢弃 %d 个接收分片；原始 RX 日志仍保留。请检查通信负载或任务响应速度",
                                    dropped_));
    lastDropNotice_ = now;
    droppedBefore_ = true;
  }
  return true;
}

void Link::receiveUdp() {
  Bytes buffer(kReadBufferBytes);
  for (;;) {
    const UdpReceived got = udp_->receive(buffer);
    switch (got.status) {
      case UdpReceiveStatus::Ok: break;
      // An ICMP notice about an earlier datagram (host or port not reachable yet) leaves the
      // socket usable; the hosts' own platform never reports it, so neither does the link.
      case UdpReceiveStatus::Transient: continue;
      case UdpReceiveStatus::Timeout: continue;
      case UdpReceiveStatus::Closed:
      case UdpReceiveStatus::Failed:
        // A link being closed logs nothing more: its log may be going away with it.
        if (!done_.raised()) {
          const Error error = got.status == UdpReceiveStatus::Closed
                                  ? Error("use of closed network connection")
                                  : got.error.value_or(Error("receive failed"));
          log_.log("error", "接收中断：" + error.message());
        }
        return;
    }
    if (got.size == 0) continue;
    // Whether an exchange wants the chunk is decided as it arrives, before showing it takes time.
    const bool wanted = waiting_.load() != 0;
    Bytes chunk(buffer.begin(), buffer.begin() + std::ptrdiff_t(got.size));
    log_.log("rx", hexBytes(chunk));
    if (wanted && !enqueue(std::move(chunk))) return;
  }
}

void Link::receiveSerial() {
  while (takeLine()) {
    // Held bytes are decided once the line has been quiet for longer than a reply takes.
    Result<size_t> got = port_->readUntil(readBuffer_, heldUntil());
    if (!got) {
      showReadFailure(got.error());
      return;
    }
    if (*got == 0) {
      flushHeld();
      continue;
    }
    const ByteView bytes(readBuffer_.data(), *got);
    const bool wanted = waiting_.load() != 0;
    show(bytes);
    if (wanted && !enqueue(Bytes(bytes.begin(), bytes.end()))) return;
    lendLineIfListened();
  }
}

bool Link::takeLine() {
  std::unique_lock lock(lineMu_);
  for (;;) {
    if (done_.raised() || lineFailed_) return false;
    if (lineReader_ == LineReader::kTask) return true;
    if (lineReader_ == LineReader::kExchange || listening_ > 0) {
      // Exchanges do not wake the task when they stop listening (see ListeningScope).
      lineCv_.wait_for(lock, kLineLendIdle);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto handBack = lastListened_ + kLineLendIdle;
    if (now >= handBack) {
      lineReader_ = LineReader::kTask;
      return true;
    }
    // Nobody reads the line meanwhile; held bytes are still decided on time. Under lineMu_ no
    // exchange can borrow the line while they are.
    if (now >= heldUntil()) flushHeld();
    lineCv_.wait_until(lock, std::min(handBack, heldUntil()));
  }
}

void Link::lendLineIfListened() {
  {
    std::lock_guard lock(lineMu_);
    if (listening_ == 0) return;
    lineReader_ = LineReader::kLent;
  }
  (void)incoming_.trySend(Bytes{});  // wakes the exchange if it waits for a queued chunk
}

bool Link::lineLent() const {
  std::lock_guard lock(lineMu_);
  return lineReader_ != LineReader::kTask;
}

bool Link::borrowLine() {
  std::lock_guard lock(lineMu_);
  if (lineReader_ != LineReader::kLent || lineFailed_ || done_.raised()) return false;
  lineReader_ = LineReader::kExchange;
  return true;
}

void Link::returnLine() {
  std::lock_guard lock(lineMu_);
  lineReader_ = LineReader::kLent;
}

Status Link::readLine(std::stop_token stop, std::chrono::steady_clock::time_point deadline, const Accept& accept) {
  // What the receive task queued before it lent the line comes first.
  while (std::optional<Bytes> queued = incoming_.tryReceive()) {
    if (!queued->empty() && accept(*queued)) return ok();
  }
  for (;;) {
    if (stop.stop_requested()) return fail(cancelledError());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ok();
    Result<size_t> got = port_->readUntil(readBuffer_, std::min({deadline, now + kStopCheckInterval, heldUntil()}));
    if (!got) {
      showReadFailure(got.error());
      {
        std::lock_guard lock(lineMu_);
        lineFailed_ = true;  // the receive task ends the link
      }
      lineCv_.notify_all();
      return fail(kLinkInterrupted);
    }
    if (*got == 0) {
      if (std::chrono::steady_clock::now() >= heldUntil()) flushHeld();
      continue;
    }
    const ByteView bytes(readBuffer_.data(), *got);
    show(bytes);
    if (accept(bytes)) return ok();
  }
}

void Link::show(ByteView chunk) {
  if (onReceive_) onReceive_(chunk);
  filter_.push(chunk, [this](ByteView bytes) { log_.log("rx", hexBytes(bytes)); },
               [this] { log_.log("info", kCredentialReplyHidden); });
  lastChunk_ = std::chrono::steady_clock::now();
}

SerialPort::Deadline Link::heldUntil() const {
  return filter_.holding() ? lastChunk_ + heldReplyWait() : SerialPort::Deadline::max();
}

void Link::flushHeld() {
  filter_.flush([this](ByteView bytes) { log_.log("rx", hexBytes(bytes)); },
                [this] { log_.log("info", kCredentialReplyHidden); });
}

void Link::showReadFailure(const Error& error) {
  // A link being closed logs nothing more: its log may be going away with it.
  if (done_.raised()) return;
  flushHeld();  // what came before the failure is shown first
  log_.log("error", "接收中断：" + error.message());
}

Result<std::shared_ptr<Link>> openLink(LogSink& log, const std::vector<Link::Receiver>& receivers,
                                       const Config& config) {
  if (config.mode == kModeUdp) {
    const auto local = Ipv4Address::parse(config.localIP);
    const auto remote = Ipv4Address::parse(config.remoteIP);
    if (!local || !remote || config.localPort < 0 || config.localPort > kMaxPort || config.remotePort < 1 ||
        config.remotePort > kMaxPort) {
      return fail(kInvalidUdpAddress);
    }
    auto socket = UdpSocket::bind({*local, uint16_t(config.localPort)});
    if (!socket) return fail(socket.error());
    if (Status s = (*socket)->connect({*remote, uint16_t(config.remotePort)}); !s) return fail(s.error());
    return Link::startUdp(log, std::move(*socket));
  }
  if (config.port.empty() || config.appBaud <= 0) return fail(kMissingPortOrBaud);
  auto port = openSerialPort(config.port, config.appBaud);
  if (!port) return fail(port.error());
  return Link::startSerial(log, receivers.empty() ? nullptr : receivers.front(), std::move(*port), config.appBaud);
}
