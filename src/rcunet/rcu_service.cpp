// Opening and closing, the service's log and send, and the small shared operations.
#include "rcunet/rcu_service.h"

#include <fmt/format.h>

#include <exception>
#include <iterator>
#include <utility>

#include "base/cancel.h"
#include "base/digest.h"
#include "base/time_format.h"
#include "link/rcu_commands.h"
#include "link/register_rx_filter.h"
#include "platform/ipv4.h"
#include "rcunet/protected_registers.h"

namespace {

constexpr char kAlreadyOpen[] = "RCU 网络已经打开";
constexpr char kPassThroughBusy[] = "该 RCU 正在进行网络操作，请结束后再烧录";
constexpr uint16_t kFrameMask = 0x7FFF;

}  // namespace

// Counts the data behind the head of a log block reply; another packet, or one with nothing behind
// the head, gives 0. The size test comes first, so data[0] is not read from an empty view.
size_t logBlockDataBytes(ByteView data) {
  constexpr uint8_t kLogBlockReply = 0x02;
  if (data.size() <= kLogBlockHeadBytes || data[0] != kLogBlockReply) return 0;
  return data.size() - kLogBlockHeadBytes;
}

bool registerRecordsTouchCredentials(ByteView data) {
  // Count byte, then records of offset and value; every complete record present is looked at.
  constexpr size_t kRecordBytes = 8;
  // The count byte is skipped, not consulted: 17 bytes hold records at 1 and 9, and a cut-off
  // record at the end is left out.
  for (size_t at = 1; at + kRecordBytes <= data.size(); at += kRecordBytes) {
    if (isCredentialRegister(le32(&data[at]))) return true;
  }
  return false;
}

RCUService::RCUService(EventSink& events, SessionLog::Opener openJournal)
    : RCUService(events, std::move(openJournal), Timing{}) {}

// The publisher's callback locks mu_ through hostRecords, so updateHost and closeConnection turn
// to the publisher only after releasing it.
RCUService::RCUService(EventSink& events, SessionLog::Opener openJournal, Timing timing)
    : events_(events),
      openJournal_(std::move(openJournal)),
      timing_(timing),
      publisher_(events, [this] { return hostListText_.write(hostRecords()); }, HostPublisher::Pacing{.busyInterval = timing.hostsInterval}) {}

// A running task is cancelled here rather than refusing the close. The closer threads are taken
// out under their lock and joined without it.
RCUService::~RCUService() {
  (void)closeConnection(nullptr, false);
  std::vector<std::thread> closers;
  {
    std::lock_guard lock(selfClosersMu_);
    closers.swap(selfClosers_);
  }
  for (std::thread& closer : closers) closer.join();
}

Status RCUService::open(const RCUConfig& config) {
  if (Status valid = validateRCUConfig(config); !valid) return valid;

  // control_ before mu_, as in closeConnection. It keeps a close from running between these steps
  // and an open from starting while a close has let go of mu_.
  std::lock_guard control(control_);
  std::lock_guard lock(mu_);
  if (shuttingDown_) return fail(kShuttingDown);
  if (conn_) return fail(kAlreadyOpen);

  const UdpAddress local{*Ipv4Address::parse(config.LocalIP), uint16_t(config.LocalPort)};
  auto bound = UdpSocket::bind(local);
  if (!bound) return fail(bound.error());
  std::shared_ptr<UdpSocket> socket = std::move(*bound);
  if (Status broadcast = socket->setBroadcast(true); !broadcast) {
    socket->close();
    return broadcast;
  }
  // A smaller buffer (the system's cap) is no reason to fail: hosts whose replies it drops are
  // found by the next round.
  (void)socket->setReceiveBuffer(kReplyBurstBufferBytes);
  // A missing journal does not stop the opening; it is reported further down, once the line about
  // the opened network is out.
  auto journal = openJournal_();

  conn_ = socket;
  turn_ = std::make_shared<ReadTurn>(kReceiveBufferBytes, timing_.readLinger);
  config_ = config;
  closing_ = false;
  try {
    const Bytes random = secureRandomBytes(2);
    frame_ = le16(random.data()) & kFrameMask;
  } catch (const std::exception&) {
    // Without a random source the numbering simply goes on from where it was.
  }
  // A stop source that has been asked to stop cannot be reset, so each opening needs a new one.
  cancel_ = std::stop_source();
  done_ = std::make_shared<Signal>();
  hosts_.clear();
  wait_.clear();
  searchNow_ = std::make_shared<Chan<Token>>(1);
  journalErrorShown_ = false;
  journalQueueWarningShown_ = false;
  if (journal) {
    std::shared_ptr<SessionLog> opened = std::move(*journal);
    journal_.store(opened);
    opened->setErrorHandler([this](const Error& error) { reportJournalError(error); });
  }

  auto receiveEnded = std::make_shared<Signal>();
  receiver_ = std::thread(&RCUService::receiveLoop, this, socket, turn_, cancel_.get_token(), receiveEnded);
  searcher_ = std::thread(&RCUService::searchLoop, this, cancel_.get_token(), searchNow_, receiveEnded, done_);

  // mu_ is still held, so log and emit must not lock it; logLine reaches the journal through
  // journal_.load() instead.
  log("info", "RCU 网络已打开：" + socket->localAddress().text());
  if (!journal) log("error", "网络会话文件不可用：" + journal.error().message());
  emit("rcu-connection", Json::array({true}));
  return ok();
}

Status RCUService::close() { return closeConnection(nullptr, true); }

// Marks the connection as closing, ends its threads and task, then clears the state. A filter
// limits the close to that very socket, so a late call for an earlier connection leaves a newer
// one open; without a matching connection the call succeeds and changes nothing. requireIdle
// refuses while a task runs instead of cancelling it.
Status RCUService::closeConnection(const UdpSocket* filter, bool requireIdle) {
  std::lock_guard control(control_);
  std::shared_ptr<UdpSocket> socket;
  std::shared_ptr<Signal> done;
  std::shared_ptr<Signal> jobDone;
  {
    std::lock_guard lock(mu_);
    if (!conn_ || (filter != nullptr && filter != conn_.get())) return ok();
    if (requireIdle && jobCancel_) return fail(kRCUStopTaskFirst);
    // Makes hostRequest and search refuse from here on, since conn_ stays set while mu_ is
    // released.
    closing_ = true;
    if (jobCancel_) jobCancel_->request_stop();
    cancel_.request_stop();
    socket = conn_;
    done = done_;
    jobDone = jobDone_;
  }

  // While the threads and the task end, mu_ must be free: a request that is finishing locks it to
  // remove its wait entry and to give back the read turn.
  socket->close();
  done->wait();
  receiver_.join();
  searcher_.join();
  if (jobDone) jobDone->wait();
  // Detached first, so that no line goes to a journal that is closing.
  if (std::shared_ptr<SessionLog> journal = journal_.exchange(nullptr)) {
    if (Status closed = journal->close(); !closed) reportJournalError(closed.error());
  }

  std::thread finishedTask;
  {
    std::lock_guard lock(mu_);
    conn_.reset();
    turn_.reset();
    jobDone_.reset();
    closing_ = false;
    for (auto& entry : hosts_) {
      if (!entry.second->Online) continue;
      // A changed copy replaces the record, because hostRecords hands out pointers to the old one
      // that are read without the lock.
      auto offline = std::make_shared<RCUHost>(*entry.second);
      offline->Online = false;
      entry.second = std::move(offline);
    }
    finishedTask = std::move(jobThread_);
  }
  if (finishedTask.joinable()) finishedTask.join();  // it has raised jobDone: only its return is left

  emit("rcu-connection", Json::array({false}));
  publisher_.flush();
  return ok();
}

// Blocks open and close for as long as the returned lock lives. The mutex is not recursive, so its
// holder must not call either on the same thread.
std::unique_lock<std::mutex> RCUService::holdControl() { return std::unique_lock(control_); }

bool RCUService::active() const {
  std::lock_guard lock(mu_);
  return conn_ != nullptr || jobCancel_.has_value();
}

// Later calls of open and search are refused. The running task is asked to stop but not waited
// for.
void RCUService::beginShutdown() {
  std::lock_guard lock(mu_);
  shuttingDown_ = true;
  if (jobCancel_) jobCancel_->request_stop();
}

// The channel holds one token: a second request while one is pending finds it full and is dropped,
// as the pending one already asks for a round.
Status RCUService::search() {
  std::lock_guard lock(mu_);
  if (!conn_ || closing_ || shuttingDown_) return fail(kRCUNotOpen);
  (void)searchNow_->trySend(Token{});
  return ok();
}

void RCUService::stop() {
  std::lock_guard lock(mu_);
  if (jobCancel_) jobCancel_->request_stop();
}

void RCUService::log(std::string_view kind, std::string_view text) { logLine(kind, std::string(text)); }

void RCUService::logLine(std::string_view kind, std::string text, SessionLog::Flush flush) {
  // The page's line is written first, so that the journal can keep the text itself.
  std::string event = logLineEvent(kind, text);
  if (std::shared_ptr<SessionLog> journal = journal_.load()) {
    if (Status recorded = journal->recordOwned(kind, std::move(text), flush); !recorded) {
      const Error& why = recorded.error();
      // exchange returns the former value, so the warning appears once per opening; open resets
      // the flag. The page still gets the line itself.
      if (why.is(ErrorCode::QueueFull)) {
        if (!journalQueueWarningShown_.exchange(true)) emitLogLine("error", why.message());
      } else if (!why.is(ErrorCode::Closed)) {  // a line racing the close is only shown
        reportJournalError(recorded.error());
      }
    }
  }
  emitText("rcu-log", std::move(event));
}

void RCUService::emit(std::string_view name, Json args) { events_.event(name, std::move(args)); }

void RCUService::emitText(std::string_view name, std::string args) { events_.eventText(name, std::move(args)); }

void RCUService::emitStream(std::string_view name, std::shared_ptr<const EventTextSource> args) {
  events_.eventStream(name, std::move(args));
}

std::string RCUService::logLineEvent(std::string_view kind, std::string_view text) {
  // Written as the text the page's delivery takes (the members in toJson's order): a datagram's
  // hex, up to 200 KB, is written once instead of going through a Json value.
  std::string args;
  args.reserve(text.size() + 64);
  args += "[{\"Kind\":";
  appendJsonString(args, kind);
  args += ",\"Text\":";
  appendJsonString(args, text);
  args += ",\"Time\":";
  appendJsonString(args, clockText());
  args += "}]";
  return args;
}

void RCUService::emitLogLine(std::string_view kind, std::string_view text) { emitText("rcu-log", logLineEvent(kind, text)); }

// Goes to the page alone: through logLine the report would turn to the failing journal again.
void RCUService::reportJournalError(const Error& error) {
  if (!journalErrorShown_.exchange(true)) emitLogLine("error", "网络会话保存失败：" + error.message());
}

Status RCUService::send(UdpSocket& socket, UdpAddress to, ByteView bytes) {
  if (Status sent = socket.sendTo(to, bytes, std::chrono::steady_clock::now() + kSendTimeout); !sent) return sent;
  auto packet = decodeRCU(bytes);
  // A register write that touches credentials leaves a fixed text in both page and journal; other
  // bytes, undecodable ones included, are logged as hex.
  if (packet && packet->cmd == rcucmd::kWriteRegisters && registerRecordsTouchCredentials(packet->data)) {
    log("info", kProtectedWriteSent);
  } else {
    logLine("tx", datagramLine(to, bytes));
  }
  return ok();
}

std::string RCUService::datagramLine(UdpAddress peer, ByteView bytes) {
  // sizeof counts the closing zero, hence the 1: 22 characters. With three per byte, a 10-byte
  // datagram reserves 52.
  constexpr size_t kLongestAddress = sizeof "255.255.255.255:65535 " - 1;
  std::string line;
  line.reserve(kLongestAddress + bytes.size() * 3);
  const auto& ip = peer.ip.bytes;
  fmt::format_to(std::back_inserter(line), "{}.{}.{}.{}:{} ", ip[0], ip[1], ip[2], ip[3], peer.port);
  appendHexBytes(line, bytes);
  return line;
}

// Locks mu_, so callers must have released it, as request does before building its packet. After
// 0x7FFF the mask brings the number back to 0.
uint16_t RCUService::nextFrame() {
  std::lock_guard lock(mu_);
  frame_ = uint16_t(frame_ + 1) & kFrameMask;
  return frame_;
}

void RCUService::publishHosts() { publisher_.publish(); }

// The copy keeps the socket object alive for its holder after closeConnection has reset conn_.
std::shared_ptr<UdpSocket> RCUService::socket() const {
  std::lock_guard lock(mu_);
  return conn_;
}

RCUConfig RCUService::config() const {
  std::lock_guard lock(mu_);
  return config_;
}

std::vector<std::shared_ptr<const RCUHost>> RCUService::hostRecords() const {
  std::vector<std::shared_ptr<const RCUHost>> out;
  std::lock_guard lock(mu_);
  out.reserve(hosts_.size());
  for (const auto& entry : hosts_) out.push_back(entry.second);
  return out;
}

std::vector<RCUHost> RCUService::hosts() const {
  std::vector<RCUHost> out;
  for (const auto& record : hostRecords()) out.push_back(*record);
  return out;
}

// change runs under mu_ and must not call service methods that lock it, such as nextFrame or
// config. An unknown id returns false and publishes nothing.
bool RCUService::updateHost(const std::string& id, const std::function<void(RCUHost&)>& change) {
  {
    std::lock_guard lock(mu_);
    auto it = hosts_.find(id);
    if (it == hosts_.end()) return false;
    auto changed = std::make_shared<RCUHost>(*it->second);
    change(*changed);
    it->second = std::move(changed);
  }
  publishHosts();
  return true;
}

RCUService::UpgradeSettings RCUService::upgradeSettings() const {
  std::lock_guard lock(mu_);
  return upgradeSettings_;
}

void RCUService::setUpgradeSettings(const UpgradeSettings& settings) {
  std::lock_guard lock(mu_);
  upgradeSettings_ = settings;
}

bool RCUService::installUpgradeCompletion(std::shared_ptr<PacketWatcher> watcher) {
  std::lock_guard lock(mu_);
  if (upgradeCompletion_) return false;
  upgradeCompletion_ = std::move(watcher);
  return true;
}

void RCUService::removeUpgradeCompletion(const PacketWatcher* watcher) {
  std::lock_guard lock(mu_);
  // Compared by pointer, so a late removal does not drop a successor.
  if (upgradeCompletion_.get() == watcher) upgradeCompletion_.reset();
}

Status RCUService::claimExternalHost(const std::string& ip) {
  std::lock_guard lock(mu_);
  // An empty busyHost_ matches no claim, so an empty ip is not refused. The check and the claim
  // share one lock.
  if (!busyHost_.empty() && busyHost_ == ip) return fail(kPassThroughBusy);
  externalHost_ = ip;
  return ok();
}

void RCUService::releaseExternalHost() {
  std::lock_guard lock(mu_);
  externalHost_.clear();
}
