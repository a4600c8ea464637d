// request and hostRequest: one packet out, the matching reply back through the wait table.
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "base/cancel.h"
#include "platform/ipv4.h"
#include "rcunet/rcu_service.h"

namespace {

constexpr char kCommandPending[] = "该主机命令正在执行";
constexpr char kRequestTimeout[] = "%s:%d 命令 0x%02X 超时";
constexpr char kHostRequestTimeout[] = "%s 命令 0x%02X 超时，操作结果未确认";

}  // namespace

// Keeps a reply queue in the wait table for as long as a request runs; removes it only while it
// is still this request's (a later request with the same key may have replaced it).
class RCUService::WaitRegistration {
 public:
  WaitRegistration(RCUService& service, std::string key, std::shared_ptr<ReplyQueue> queue)
      : service_(service), key_(std::move(key)), queue_(std::move(queue)) {}
  ~WaitRegistration() {
    std::lock_guard lock(service_.mu_);
    auto it = service_.wait_.find(key_);
    if (it != service_.wait_.end() && it->second == queue_) service_.wait_.erase(it);
  }
  WaitRegistration(const WaitRegistration&) = delete;
  WaitRegistration& operator=(const WaitRegistration&) = delete;

 private:
  RCUService& service_;
  const std::string key_;
  const std::shared_ptr<ReplyQueue> queue_;
};

// The read turn while a request holds it (see ReadTurn). Given back when the request stops
// reading, asking the receive task's reader back at once when other requests still wait.
class RCUService::OwnReading {
 public:
  OwnReading(RCUService& service, ReadTurn& turn) : service_(service), turn_(turn) {}
  ~OwnReading() { giveBack(); }
  OwnReading(const OwnReading&) = delete;
  OwnReading& operator=(const OwnReading&) = delete;

  // True while this request holds the turn; takes it when nobody holds it.
  bool take() {
    if (!held_ && mayTake_) held_ = turn_.tryTake();
    return held_;
  }
  // Gives the turn back for the rest of the request.
  void giveUp() {
    mayTake_ = false;
    giveBack();
  }

 private:
  void giveBack() {
    if (!held_) return;
    held_ = false;
    bool othersWaiting;
    {
      std::lock_guard lock(service_.mu_);
      othersWaiting = service_.wait_.size() > 1;
    }
    turn_.release(othersWaiting);
  }

  RCUService& service_;
  ReadTurn& turn_;
  bool held_ = false;
  bool mayTake_ = true;
};

Result<Bytes> RCUService::request(std::stop_token ctx, uint8_t cmd, ByteView data, const AcceptTest& accept,
                                  const RCUHost& host) {
  auto queue = std::make_shared<ReplyQueue>(kReplyQueuePackets);
  const std::string key = replyKey(host.IP, host.Port, cmd);
  std::shared_ptr<UdpSocket> socket;
  std::shared_ptr<ReadTurn> turn;
  RCUConfig config;
  {
    std::lock_guard lock(mu_);
    if (!conn_) return fail(kRCUClosed);
    socket = conn_;
    turn = turn_;
    config = config_;
    wait_.insert_or_assign(key, queue);
  }
  WaitRegistration registration(*this, key, queue);

  auto to = hostAddress(host);
  if (!to) return fail(to.error());
  const uint8_t head = requestHead(host);
  const MacAddress mac = parseMacText(host.MAC).value_or(MacAddress{});
  const Bytes packet = encodeRCU(head, cmd, nextFrame(), uint16_t(config.Project), data, mac);

  auto reply = exchange(ctx, *socket, *turn, *to, packet, *queue, std::chrono::milliseconds(config.Timeout),
                        int(config.Retry), [&](const RCUPacket& p) { return p.head == head && (!accept || accept(p.data)); });
  if (!reply) return fail(reply.error());
  if (!*reply) return fail(errorf(kRequestTimeout, host.IP, host.Port, cmd));
  return std::move(**reply);
}

Result<Bytes> RCUService::hostRequest(std::stop_token ctx, uint8_t requestCmd, uint8_t replyCmd, ByteView data,
                                      std::chrono::milliseconds timeout, const RCUHost& host, int retries,
                                      const AcceptTest& accept) {
  auto queue = std::make_shared<ReplyQueue>(kReplyQueuePackets);
  const std::string key = replyKey(host.IP, host.Port, replyCmd);
  std::shared_ptr<UdpSocket> socket;
  std::shared_ptr<ReadTurn> turn;
  {
    std::lock_guard lock(mu_);
    if (!conn_ || closing_) return fail(kRCUClosed);
    if (wait_.contains(key)) return fail(kCommandPending);
    socket = conn_;
    turn = turn_;
    wait_.emplace(key, queue);
  }
  WaitRegistration registration(*this, key, queue);

  const std::optional<MacAddress> mac = parseMacText(host.MAC);
  if (!mac) return fail(kHostMacInvalid);
  auto to = hostAddress(host);
  if (!to) return fail(to.error());
  const uint8_t head = requestHead(host);
  const uint16_t frame = nextFrame();
  const Bytes packet = encodeRCU(head, requestCmd, frame, host.Project, data, *mac);

  auto reply = exchange(ctx, *socket, *turn, *to, packet, *queue, timeout, retries, [&](const RCUPacket& p) {
    return p.head == head && p.frame == frame && (head == kHeadAA55 || p.mac == *mac) && (!accept || accept(p.data));
  });
  if (!reply) return fail(reply.error());
  if (!*reply) return fail(errorf(kHostRequestTimeout, host.IP, requestCmd));
  return std::move(**reply);
}

Result<std::optional<Bytes>> RCUService::exchange(std::stop_token ctx, UdpSocket& socket, ReadTurn& turn,
                                                  UdpAddress to, ByteView packet, ReplyQueue& queue,
                                                  std::chrono::milliseconds timeout, int retries,
                                                  const std::function<bool(const RCUPacket&)>& matches) {
  using Clock = std::chrono::steady_clock;
  const uint16_t localPort = socket.localAddress().port;
  OwnReading reading(*this, turn);
  for (int attempt = 0; attempt <= std::max(retries, 0); ++attempt) {
    if (Status running = checkStop(ctx); !running) return fail(running.error());
    if (Status sent = send(socket, to, packet); !sent) return fail(sent.error());
    const auto deadline = Clock::now() + timeout;
    // Short waits, so that the turn is taken when it comes free and a stop is seen while reading.
    for (;;) {
      const auto until = std::min(deadline, Clock::now() + kReadSlice);
      RCUPacket reply;
      RecvStatus got = RecvStatus::Timeout;
      if (std::optional<RCUPacket> ready = queue.tryReceive()) {
        reply = std::move(*ready);
        got = RecvStatus::Ok;
      } else if (reading.take()) {
        // Handled as the receive task would; the reply, if it is one, lands in `queue`.
        UdpReceived read = socket.receive(turn.buffer(), until);
        if (read.status == UdpReceiveStatus::Ok) {
          handleDatagram(localPort, ByteView(turn.buffer()).first(read.size), read.sender);
          if (ctx.stop_requested()) return fail(cancelledError());
          continue;
        }
        // The receive task's reader reports a socket that closed or broke.
        if (read.status == UdpReceiveStatus::Closed || read.status == UdpReceiveStatus::Failed) reading.giveUp();
        if (ctx.stop_requested()) return fail(cancelledError());
      } else {
        got = queue.receiveUntil(reply, until, ctx);
        if (got == RecvStatus::Stopped) return fail(cancelledError());
      }
      if (got == RecvStatus::Ok) {
        if (matches(reply)) return std::optional<Bytes>(std::move(reply.data));
      } else if (Clock::now() >= deadline) {
        break;  // this attempt's time is up: the same bytes again
      }
    }
  }
  return std::optional<Bytes>();
}
