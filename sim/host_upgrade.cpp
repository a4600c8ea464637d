/*
 * Plays the host's half of a firmware or configuration upgrade: commands on one side, a TFTP
 * receiver on the other, joined by state under one mutex per host. An announcement names the
 * sender, MD5 and block count; the write request and data blocks then fill the receive buffer, the
 * write check compares and stores it, and the completion notice yields the delayed success report.
 * A check or notice that comes too early gets a failure status. The server polls the sockets of
 * all addresses on one thread and routes packets to the host whose announcement names the sender.
 */
#include "sim/host_upgrade.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/digest.h"
#include "base/gbk.h"
#include "link/rcu_commands.h"
#include "platform/sockaddr.h"
#include "sim/option_text.h"
#include "sim/rcu_host_server.h"

namespace {

constexpr size_t kAnnouncementBytes = 24;
constexpr size_t kTftpBlock = 512;
constexpr uint16_t kReportFrame = 0x8001;
constexpr size_t kVersionBytes = 20;
constexpr uint8_t kAccepted = 0;
constexpr uint8_t kBadAnnouncement = 0x02;
constexpr uint8_t kVerified = 0x01;
constexpr uint8_t kChecksumFailed = 0x02;
constexpr uint8_t kNothingReceived = 0x03;
constexpr uint8_t kAcknowledged = 0x01;
constexpr uint8_t kNotReady = 0x00;
constexpr uint16_t kOpWrite = 2;
constexpr uint16_t kOpData = 3;
constexpr uint16_t kOpAck = 4;
constexpr uint16_t kOpError = 5;
constexpr uint16_t kErrorAccess = 2;
constexpr uint16_t kErrorUnknownTransfer = 5;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Callers must filter out Kind::Nothing first, because whatever is not an Ack is encoded as an
// ERROR. Acknowledging block 1 gives 00 04 00 01; error 5 gives 00 05 00 05 00.
Bytes tftpPacket(SimTftpAction action) {
  const uint16_t op = action.kind == SimTftpAction::Kind::Ack ? kOpAck : kOpError;
  Bytes out{uint8_t(op >> 8), uint8_t(op), uint8_t(action.number >> 8), uint8_t(action.number)};
  if (op == kOpError) out.push_back(0);  // an empty message
  return out;
}

SimTftpAction ack(uint16_t block) { return {SimTftpAction::Kind::Ack, block}; }
SimTftpAction tftpError(uint16_t code) { return {SimTftpAction::Kind::Error, code}; }

Result<int> bindUdp(UdpAddress local) {
  // Non-blocking matters to serve, which reads each socket until recvfrom fails and would
  // otherwise hang there.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(systemError("socket", errno));
  const sockaddr_in sa = toSockaddr(local);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    // Saved before close, which may overwrite errno.
    const int e = errno;
    ::close(fd);
    return fail(systemError("bind " + local.text(), e));
  }
  return fd;
}

// Asks the kernel for the address, since a socket bound to port 0 learns its real port only there.
UdpAddress boundAddress(int fd) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  return fromSockaddr(sa);
}

void sendTo(int fd, UdpAddress to, ByteView bytes) {
  const sockaddr_in sa = toSockaddr(to);
  (void)::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

// Another address of the host's network: where a foreign report comes from.
Ipv4Address neighbour(Ipv4Address ip) {
  // A last byte of 20 becomes 21, while 254 and 255 become 1, so the result avoids 0 and 255 and
  // always differs from the input.
  ip.bytes[3] = uint8_t(ip.bytes[3] >= 254 ? 1 : ip.bytes[3] + 1);
  return ip;
}

Bytes successReport(const SimHostSpec& spec, uint8_t head, const SimUpgradeBehaviour& b, const std::string& version) {
  // One marker byte plus a zero-padded version field: longer text is cut to 20 bytes, and text
  // that GBK cannot encode goes out as its raw bytes. A short report drops the last byte, leaving
  // 20 instead of 21.
  Bytes data(1 + kVersionBytes, 0);
  data[0] = 1;
  const Bytes text = gbkEncode(version).value_or(Bytes(version.begin(), version.end()));
  std::copy_n(text.begin(), std::min(text.size(), kVersionBytes), data.begin() + 1);
  if (b.shortReport) data.pop_back();
  MacAddress mac = spec.mac;
  if (b.wrongMac) mac[5] ^= 0xFF;
  return encodeRCU(head, rcucmd::kUpgradeReply, kReportFrame, spec.project, data, mac);
}

}  // namespace

bool SimUpgradeSide::handles(uint8_t cmd) {
  return cmd == rcucmd::kAnnounceFirmware || cmd == rcucmd::kAnnounceConfig || cmd == rcucmd::kWriteCheck ||
         cmd == rcucmd::kWriteComplete;
}

SimUpgradeBehaviour SimUpgradeSide::behaviour() const {
  std::lock_guard lock(mu_);
  return behaviour_;
}

void SimUpgradeSide::setBehaviour(SimUpgradeBehaviour behaviour) {
  std::lock_guard lock(mu_);
  behaviour_ = std::move(behaviour);
}

void SimUpgradeSide::setServed(bool served) {
  std::lock_guard lock(mu_);
  served_ = served;
}

// Runs wholly under mu_, so a command cannot interleave with a TFTP packet for the same host.
// Replies are only collected here; sending them, waiting out the delay and adopting the new
// version are left to the caller.
SimUpgradeOutcome SimUpgradeSide::answer(const RCUPacket& request, const SimHostSpec& spec, uint8_t head) {
  SimUpgradeOutcome out;
  std::lock_guard lock(mu_);
  if (!served_) return out;
  auto reply = [&](uint8_t cmd, uint8_t status) {
    out.replies.push_back(encodeRCU(head, cmd, request.frame, spec.project, Bytes{status}, spec.mac));
  };

  switch (request.cmd) {
    case rcucmd::kAnnounceFirmware:
    case rcucmd::kAnnounceConfig: {
      const Bytes& d = request.data;
      // A too short announcement is reported as such even when a refusal is configured. Either way
      // the previous announcement and its transfer stay untouched.
      if (d.size() < kAnnouncementBytes || behaviour_.refuse != kAccepted) {
        reply(rcucmd::kUpgradeReply, d.size() < kAnnouncementBytes ? kBadAnnouncement : behaviour_.refuse);
        break;
      }
      Announcement a;
      a.config = request.cmd == rcucmd::kAnnounceConfig;
      a.tool = UdpAddress{Ipv4Address{{d[0], d[1], d[2], d[3]}}, le16(&d[4])};
      // The digest arrives as four 4-byte groups, each in reverse byte order. Group 1 takes d[10]
      // to d[13] and writes them backwards to md5[4] to md5[7], giving the order in which md5() is
      // compared later.
      for (size_t group = 0; group < 4; ++group) {
        std::reverse_copy(d.begin() + long(6 + 4 * group), d.begin() + long(10 + 4 * group), a.md5.begin() + long(4 * group));
      }
      a.blocks = le16(&d[22]);
      // A new announcement discards any transfer in progress and any earlier verification, so a
      // completion notice cannot succeed on the previous file. The last stored file is kept.
      announced_ = a;
      received_.clear();
      nextBlock_ = 1;
      complete_ = false;
      verified_ = false;
      reply(rcucmd::kUpgradeReply, kAccepted);
      break;
    }
    case rcucmd::kWriteCheck: {
      uint8_t status = kNothingReceived;
      // Without a finished transfer the status stays "nothing received", so a partly received file
      // is never hashed.
      if (announced_ && complete_) {
        status = md5(received_) == announced_->md5 && !behaviour_.md5Mismatch ? kVerified : kChecksumFailed;
      }
      // Only a verified file replaces the stored one; after a failed check the earlier file and
      // name remain.
      if (status == kVerified) {
        verified_ = true;
        stored_ = received_;
        storedName_ = name_;
      }
      reply(rcucmd::kWriteCheck, status);
      break;
    }
    case rcucmd::kWriteComplete: {
      if (!verified_ || !announced_) {
        reply(rcucmd::kWriteComplete, kNotReady);
        break;
      }
      // The switch suppresses only this reply; the version change and the report still follow.
      if (!behaviour_.silentNotification) reply(rcucmd::kWriteComplete, kAcknowledged);
      const std::string version = announced_->config ? spec.appVersion : behaviour_.newApp;
      out.runningVersion = version;
      if (!behaviour_.neverReport) {
        out.later.push_back(SimLaterDatagram{
            behaviour_.restartDelay,
            behaviour_.foreignReport ? std::optional(neighbour(spec.address.ip)) : std::nullopt,
            successReport(spec, head, behaviour_, version)});
      }
      // The announcement is used up: a repeated notice is answered as not ready, and further TFTP
      // packets from the tool get an error until it announces again.
      announced_.reset();
      verified_ = false;
      break;
    }
    default:
      break;
  }
  return out;
}

bool SimUpgradeSide::expectsWriteFrom(UdpAddress client) const {
  std::lock_guard lock(mu_);
  return served_ && announced_ && announced_->tool == client;
}

// The caller must hold mu_. Each call that returns true uses up one of the configured losses, so
// call it only when an acknowledgement is really due.
bool SimUpgradeSide::acksLostLocked() {
  if (behaviour_.loseAcks <= 0) return false;
  --behaviour_.loseAcks;
  return true;
}

SimTftpAction SimUpgradeSide::writeRequest(UdpAddress client, std::string_view fileName) {
  std::lock_guard lock(mu_);
  // Counted before the sender is checked, so rejected requests are included.
  ++writeRequests_;
  if (!announced_ || announced_->tool != client) return tftpError(kErrorAccess);
  // A repeated write request starts the file over, which lets a client retry after a lost
  // acknowledgement without leaving old bytes in the buffer.
  received_.clear();
  nextBlock_ = 1;
  complete_ = false;
  name_ = fileName;
  // Silence outranks the configured error, and both outrank a lost acknowledgement, so loseAcks is
  // not used up by a request that would go unacknowledged anyway.
  if (behaviour_.silentFromBlock == 0) return {};
  if (behaviour_.tftpErrorBlock == 0) return tftpError(behaviour_.tftpErrorCode);
  if (acksLostLocked()) return {};
  return ack(0);
}

SimTftpAction SimUpgradeSide::data(UdpAddress client, uint16_t block, ByteView bytes) {
  std::lock_guard lock(mu_);
  ++dataPackets_;
  if (!announced_ || announced_->tool != client) return tftpError(kErrorUnknownTransfer);
  if (behaviour_.silentFromBlock >= 0 && block >= behaviour_.silentFromBlock) return {};
  // With nextBlock_ at 3, block 3 is appended, block 2 is acknowledged again without being
  // appended, and blocks 1 and 4 are ignored. Once the file is complete, the next number is
  // ignored too.
  if (block == nextBlock_ && !complete_) {
    // Tested before the append, so the block stays expected and a resend meets the same error.
    if (behaviour_.tftpErrorBlock == block) return tftpError(behaviour_.tftpErrorCode);
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    ++nextBlock_;
    // The announced block count ends the file; a file of whole blocks has no empty last one.
    complete_ = bytes.size() < kTftpBlock || block >= announced_->blocks;
  } else if (block != nextBlock_ - 1) {
    return {};  // neither the next block nor a resend of the last one
  }
  // The block is already stored when its acknowledgement is lost, so the client's resend takes the
  // branch above and adds no duplicate bytes.
  if (acksLostLocked()) return {};
  return ack(block);
}

Bytes SimUpgradeSide::storedFile() const {
  std::lock_guard lock(mu_);
  return stored_;
}

std::string SimUpgradeSide::storedName() const {
  std::lock_guard lock(mu_);
  return storedName_;
}

int SimUpgradeSide::writeRequests() const {
  std::lock_guard lock(mu_);
  return writeRequests_;
}

int SimUpgradeSide::dataPackets() const {
  std::lock_guard lock(mu_);
  return dataPackets_;
}

std::string applyUpgradeCommand(SimUpgradeSide& side, const std::vector<std::string_view>& args) {
  if (args.size() == 1 && args[0] == "clear") {
    side.setBehaviour({});
    return "ok";
  }
  // Edits a copy and installs it only after the last argument has parsed, so an error leaves the
  // behaviour unchanged. Keys that are not named keep their current values.
  SimUpgradeBehaviour b = side.behaviour();
  for (std::string_view arg : args) {
    const size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return "error expected KEY=VALUE: " + std::string(arg);
    const std::string_view key = arg.substr(0, eq);
    const std::string_view value = arg.substr(eq + 1);
    // Handled before the number parsing because its value is free text.
    if (key == "newapp") {
      b.newApp = value;
      continue;
    }
    auto n = parseNumber(value);
    if (!n) return "error " + std::string(key) + ": " + n.error().message();
    // A value outside a key's range fails that branch's condition and falls through to the last
    // one, so refuse=256 is reported as unknown or out of range.
    if (key == "restart") {
      b.restartDelay = std::chrono::milliseconds(*n);
    } else if (key == "refuse" && *n <= 0xFF) {
      b.refuse = uint8_t(*n);
    } else if (key == "tftperror" && *n <= 0xFFFF) {
      // parseNumber rejects negative values, so the -1 that disables this fault comes back only
      // through "clear"; the same goes for silentfrom.
      b.tftpErrorBlock = int(*n);
    } else if (key == "tftpcode" && *n <= 0xFFFF) {
      b.tftpErrorCode = uint16_t(*n);
    } else if (key == "silentfrom" && *n <= 0xFFFF) {
      b.silentFromBlock = int(*n);
    } else if (key == "loseacks") {
      // Clamped so that a huge 64-bit count still fits in an int.
      b.loseAcks = int(std::min<int64_t>(*n, 1 << 30));
    } else if (key == "md5bad") {
      b.md5Mismatch = *n != 0;
    } else if (key == "nonotify") {
      b.silentNotification = *n != 0;
    } else if (key == "noreport") {
      b.neverReport = *n != 0;
    } else if (key == "foreign") {
      b.foreignReport = *n != 0;
    } else if (key == "wrongmac") {
      b.wrongMac = *n != 0;
    } else if (key == "short") {
      b.shortReport = *n != 0;
    } else {
      return "error unknown or out of range: " + std::string(arg);
    }
  }
  side.setBehaviour(std::move(b));
  return "ok";
}

// Owns the two sockets of one address, with -1 meaning not open, and borrows the hosts. The
// destructor therefore also cleans up an endpoint that start abandons half built, and it needs the
// hosts to be still alive.
struct SimUpgradeServer::Endpoint {
  Ipv4Address ip;
  int tftpFd = -1;
  int dataFd = -1;
  std::vector<SimUpgradeSide*> hosts;  // the hosts on this address

  ~Endpoint() {
    for (SimUpgradeSide* host : hosts) host->setServed(false);
    if (tftpFd >= 0) ::close(tftpFd);
    if (dataFd >= 0) ::close(dataFd);
  }
};

Result<std::unique_ptr<SimUpgradeServer>> SimUpgradeServer::start(const SimHostServer& hosts, uint16_t tftpPort,
                                                                  uint16_t dataPort) {
  std::vector<std::unique_ptr<Endpoint>> endpoints;
  for (const auto& host : hosts.hosts()) {
    const Ipv4Address ip = host->address().ip;
    // Hosts that share an address share one socket pair, since a second bind to the same address
    // and port would fail.
    auto same = std::find_if(endpoints.begin(), endpoints.end(), [&](const auto& e) { return e->ip == ip; });
    if (same == endpoints.end()) {
      auto endpoint = std::make_unique<Endpoint>();
      endpoint->ip = ip;
      auto tftp = bindUdp(UdpAddress{ip, tftpPort});
      if (!tftp) return fail(tftp.error());
      endpoint->tftpFd = *tftp;
      auto data = bindUdp(UdpAddress{ip, dataPort});
      if (!data) return fail(data.error());
      endpoint->dataFd = *data;
      endpoints.push_back(std::move(endpoint));
      // push_back may have moved the elements, so the iterator is taken afresh.
      same = endpoints.end() - 1;
    }
    (*same)->hosts.push_back(&host->upgrade());
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(systemError("eventfd", errno));
  // Hosts are marked as served only once all sockets and the wake descriptor exist; until then
  // they leave upgrade commands unanswered.
  for (const auto& endpoint : endpoints) {
    for (SimUpgradeSide* host : endpoint->hosts) host->setServed(true);
  }
  return std::unique_ptr<SimUpgradeServer>(new SimUpgradeServer(std::move(endpoints), wake));
}

// The thread starts inside the initializer list and uses the other members at once, so it must
// stay the last one declared.
SimUpgradeServer::SimUpgradeServer(std::vector<std::unique_ptr<Endpoint>> endpoints, int wakeFd)
    : endpoints_(std::move(endpoints)), wakeFd_(wakeFd), thread_([this] { serve(); }) {}

// The write makes the wake descriptor readable, which ends serve. The join must precede the close
// and the release of the endpoints, because the thread uses both until it returns.
SimUpgradeServer::~SimUpgradeServer() {
  const uint64_t one = 1;
  (void)::write(wakeFd_, &one, sizeof one);
  thread_.join();
  ::close(wakeFd_);
}

std::optional<UdpAddress> SimUpgradeServer::tftpAddress(Ipv4Address ip) const {
  for (const auto& endpoint : endpoints_) {
    if (endpoint->ip == ip) return boundAddress(endpoint->tftpFd);
  }
  return std::nullopt;
}

void SimUpgradeServer::serve() {
  // Slot 0 is the wake descriptor, followed by a TFTP and a data socket per endpoint. Slots 1 and
  // 2 thus belong to endpoint 0, and slot 4 is the data socket of endpoint (4 - 1) / 2 = 1.
  std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
  for (const auto& e : endpoints_) {
    fds.push_back({e->tftpFd, POLLIN, 0});
    fds.push_back({e->dataFd, POLLIN, 0});
  }
  Bytes buffer(65536);
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      Endpoint& endpoint = *endpoints_[(i - 1) / 2];
      for (;;) {
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        const ssize_t n = ::recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
        // Normally this means the socket is drained. An empty datagram gives 0, not an error, and
        // is dropped by the handlers' length test.
        if (n < 0) break;
        const ByteView datagram(buffer.data(), size_t(n));
        if (fds[i].fd == endpoint.tftpFd) {
          onRequest(endpoint, fromSockaddr(sender), datagram);
        } else {
          onData(endpoint, fromSockaddr(sender), datagram);
        }
      }
    }
  }
}

void SimUpgradeServer::onRequest(Endpoint& endpoint, UdpAddress client, ByteView datagram) {
  if (datagram.size() < 4 || be16(datagram.data()) != kOpWrite) return;
  const std::string_view rest(reinterpret_cast<const char*>(datagram.data() + 2), datagram.size() - 2);
  // The name ends at the first NUL, or at the end of the datagram if there is none; the transfer
  // mode after it is not looked at.
  const std::string_view name = rest.substr(0, rest.find('\0'));
  auto host = std::find_if(endpoint.hosts.begin(), endpoint.hosts.end(),
                           [&](SimUpgradeSide* h) { return h->expectsWriteFrom(client); });
  // No transfer exists yet, so this error leaves from the service port rather than the data port.
  if (host == endpoint.hosts.end()) {
    sendTo(endpoint.tftpFd, client, tftpPacket(tftpError(kErrorAccess)));
    return;
  }
  // Data packets carry no file name, so the client's address is what ties them to a host. A new
  // write request from the same client replaces the old entry.
  sessions_[client] = *host;
  // The host answers from its data port, where the rest of the transfer goes.
  const SimTftpAction action = (*host)->writeRequest(client, name);
  if (action.kind != SimTftpAction::Kind::Nothing) sendTo(endpoint.dataFd, client, tftpPacket(action));
}

void SimUpgradeServer::onData(Endpoint& endpoint, UdpAddress client, ByteView datagram) {
  if (datagram.size() < 4 || be16(datagram.data()) != kOpData) return;  // the one-byte opener among others
  auto session = sessions_.find(client);
  // A client that never made an accepted write request gets an error here; for a known one the
  // host still checks its own announcement.
  const SimTftpAction action = session == sessions_.end()
                                   ? tftpError(kErrorUnknownTransfer)
                                   : session->second->data(client, be16(datagram.data() + 2), datagram.subspan(4));
  if (action.kind != SimTftpAction::Kind::Nothing) sendTo(endpoint.dataFd, client, tftpPacket(action));
}
