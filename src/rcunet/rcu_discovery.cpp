// The service's two background tasks: the receive task (log, decode, host replies, hand-off to
// waiting requests) and the search task (aging and search rounds).
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "link/rcu_commands.h"
#include "link/register_rx_filter.h"
#include "platform/interfaces.h"
#include "rcunet/host_info.h"
#include "rcunet/protected_registers.h"
#include "rcunet/rcu_service.h"
#include "rcunet/search_targets.h"

namespace {

constexpr size_t kSearchDataBytes = 5;
constexpr MacAddress kAnyHost{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::vector<NetInterface> localInterfaces() { return listInterfaces().value_or(std::vector<NetInterface>{}); }

}  // namespace

std::string RCUService::replyKey(const std::string& ip, int port, uint8_t cmd) { return formatMessage("%s:%d/%02X", ip, port, cmd); }

namespace {

// What the socket's reader hands to the receive task: a datagram, or how reading ended.
struct Arrival {
  UdpReceiveStatus status = UdpReceiveStatus::Failed;
  Bytes datagram;
  UdpAddress sender;
  std::optional<Error> error;
};

}  // namespace

void RCUService::receiveLoop(std::shared_ptr<UdpSocket> socket, std::shared_ptr<ReadTurn> turn, std::stop_token stop,
                             std::shared_ptr<Signal> ended) {
  // Thousands of hosts answer a search within a few hundred milliseconds, faster than their
  // replies are logged and decoded: a reader of its own keeps the socket drained, so that the
  // burst waits here in memory instead of overflowing the socket's buffer. A datagram that
  // comes alone (a reply to a request, the usual case outside a search) is handled by the
  // reader itself; when it went to the only waiting request, the reader lets that request read
  // the next reply itself (see ReadTurn). Datagrams are handled one at a time and in the order
  // they arrived: the reader handles one itself, or gives the turn up, only when every datagram
  // it queued before has been handled.
  const uint16_t localPort = socket->localAddress().port;
  Chan<Arrival> arrived(kArrivedDatagrams);
  std::atomic<size_t> queued{0};  // datagrams sent to `arrived` and not yet handled
  std::jthread reader([&] {
    // The last arrival is always how reading ended.
    auto finish = [&](Arrival last) {
      turn->end();
      (void)arrived.send(std::move(last));
    };
    while (turn->readerTake(stop)) {
      for (;;) {
        UdpReceived got = socket->receive(turn->buffer());
        // An ICMP report about an earlier datagram (port unreachable and the like) ends nothing.
        if (got.status == UdpReceiveStatus::Transient || got.status == UdpReceiveStatus::Timeout) continue;
        if (got.status != UdpReceiveStatus::Ok) return finish(Arrival{got.status, {}, got.sender, std::move(got.error)});
        const ByteView datagram = ByteView(turn->buffer()).first(got.size);
        if (queued.load(std::memory_order_acquire) == 0 && !socket->datagramWaiting()) {
          if (!handleDatagram(localPort, datagram, got.sender)) continue;
          turn->readerYield();
          break;
        }
        queued.fetch_add(1, std::memory_order_relaxed);
        // Waits while the queue is full: the socket's own buffer takes the rest meanwhile.
        (void)arrived.send(Arrival{UdpReceiveStatus::Ok, Bytes(datagram.begin(), datagram.end()), got.sender, {}});
      }
    }
    finish(Arrival{UdpReceiveStatus::Closed, {}, {}, {}});
  });

  for (;;) {
    Arrival got;
    (void)arrived.receive(got);
    if (got.status == UdpReceiveStatus::Ok) {
      handleDatagram(localPort, got.datagram, got.sender);
      queued.fetch_sub(1, std::memory_order_release);
      continue;
    }
    // Only a close ends the socket, and every close first fires the cancellation.
    if (stop.stop_requested() || got.status == UdpReceiveStatus::Closed) break;

    log("error", "网络接收中断：" + (got.error ? got.error->message() : std::string()));
    // The close waits for this task, so it runs beside it; it leaves a newer socket alone.
    std::lock_guard lock(selfClosersMu_);
    selfClosers_.emplace_back([this, socket] { (void)closeConnection(socket.get(), false); });
    break;
  }
  ended->raise();
}

bool RCUService::handleDatagram(uint16_t localPort, ByteView datagram, UdpAddress sender) {
  auto decoded = decodeRCU(datagram);
  if (decoded && decoded->cmd == rcucmd::kReadRegisters && registerRecordsTouchCredentials(decoded->data)) {
    log("info", kCredentialReplyHidden);
  } else if (decoded && decoded->cmd == rcucmd::kReadMemory && logBlockDataBytes(decoded->data) > 0) {
    // Log records carry the device's MQTT secret: the line shows the block's head only; the
    // bytes themselves go to the read session, which the user asked for.
    const size_t head = datagram.size() - kRCUCrcBytes - decoded->data.size() + kLogBlockHeadBytes;
    logLine("rx", datagramLine(sender, datagram.first(head)) +
                      formatMessage(kLogDataOmitted, logBlockDataBytes(decoded->data)));
  } else {
    logLine("rx", datagramLine(sender, datagram));
  }
  if (!decoded) return false;
  RCUPacket& packet = *decoded;
  packet.peer = sender;

  {
    std::lock_guard lock(mu_);
    if (upgradeCompletion_) upgradeCompletion_->offer(packet);
  }
  if (packet.cmd == rcucmd::kSearch && !isOwnSearch(packet, localPort, localInterfaces)) addHost(hostFromInfoReply(packet));

  std::lock_guard lock(mu_);
  if (wait_.empty()) return false;  // the usual case during a search: no key to format
  auto waiting = wait_.find(replyKey(sender.ip.text(), sender.port, packet.cmd));
  if (waiting == wait_.end()) return false;
  (void)waiting->second->trySend(std::move(packet));
  return wait_.size() == 1;
}

void RCUService::addHost(RCUHost host) {
  {
    std::lock_guard lock(mu_);
    // A host first seen without a MAC keeps a single entry once its MAC is known. An entry
    // without a MAC is keyed by the address it answered from, so that is where it stands.
    const std::string byAddress = host.IP + ":" + std::to_string(host.Port);
    if (auto old = hosts_.find(byAddress); old != hosts_.end() && byAddress != host.ID && old->second->MAC.empty()) {
      hosts_.erase(old);
    }
    // Once a host has answered in the AA56 form, it is addressed in that form.
    auto known = hosts_.find(host.ID);
    if (known != hosts_.end() && known->second->Protocol == "AA56" && host.Protocol == "AA55") host.Protocol = "AA56";
    auto record = std::make_shared<const RCUHost>(std::move(host));
    hosts_.insert_or_assign(record->ID, std::move(record));
  }
  publishHosts();
}

void RCUService::searchLoop(std::stop_token stop, std::shared_ptr<Chan<Token>> searchNow,
                            std::shared_ptr<Signal> receiveEnded, std::shared_ptr<Signal> done) {
  auto due = std::chrono::steady_clock::now();  // the first round at once
  for (;;) {
    Token token;
    const RecvStatus woke = searchNow->receiveUntil(token, due, stop);
    if (woke == RecvStatus::Stopped || woke == RecvStatus::Closed || stop.stop_requested()) break;
    // A request for a round now also restarts the interval.
    due = std::chrono::steady_clock::now() + searchRound();
  }
  receiveEnded->wait();
  done->raise();
}

std::chrono::milliseconds RCUService::searchRound() {
  RCUConfig config;
  std::shared_ptr<UdpSocket> socket;
  bool aged = false;
  {
    std::lock_guard lock(mu_);
    config = config_;
    socket = conn_;
    // While a host task or a pass-through burn runs, hosts may be too busy to answer.
    if (!jobCancel_ && externalHost_.empty()) {
      aged = true;
      for (auto it = hosts_.begin(); it != hosts_.end();) {
        if (it->second->Missed + 1 > kRemoveAfterMissed) {
          it = hosts_.erase(it);
          continue;
        }
        auto aged = std::make_shared<RCUHost>(*it->second);
        ++aged->Missed;
        aged->Online = aged->Missed < kOfflineAfterMissed;
        it->second = std::move(aged);
        ++it;
      }
    }
  }
  const auto interval = config.SearchSeconds * timing_.searchSecond;
  if (!aged) return interval;

  publishHosts();
  const std::vector<Ipv4Address> targets =
      searchTargets(config, config.TargetIP.empty() ? localInterfaces() : std::vector<NetInterface>{});
  const Bytes zeros(kSearchDataBytes, 0);
  for (uint16_t port = kHostPortFirst; port <= kHostPortLast; ++port) {
    for (uint8_t head : {kHeadAA55, kHeadAA56}) {
      const Bytes packet = encodeRCU(head, rcucmd::kSearch, nextFrame(), uint16_t(config.Project), zeros, kAnyHost);
      for (const Ipv4Address& target : targets) {
        if (Status sent = send(*socket, UdpAddress{target, port}, packet); !sent) log("error", sent.error().message());
      }
    }
  }
  return interval;
}
