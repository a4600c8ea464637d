// The RCU network service (rcuService): the one UDP socket through which the tool talks to RCU
// hosts, the host search at a fixed cadence, the host table, the reply hand-off to whoever waits,
// the one host task at a time, and the service's log (to a network journal per opening and to
// the page as "rcu-log").
//
// Parts built on the service use request()/hostRequest() inside work started by start(); work
// gets a stop token (stopped by RCUStop, by closing and by the program's exit) and a copy of the
// host record, and returns its outcome, which becomes the task's closing text ("rcu-finished").
//
// Thread rules: every public member may be called from any thread at any time. Locks: control_
// (held across an open or a close, for their whole run) before mu_ (short sections: tables,
// flags, frame numbers, the receiver's non-blocking hand-off). No socket call and no wait for
// another task happens under mu_; events may be emitted under it (sinks never block).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/sinks.h"
#include "journal/session_log.h"
#include "link/host_exclusion.h"
#include "link/rcu_packet.h"
#include "platform/udp_socket.h"
#include "rcunet/host_list_text.h"
#include "rcunet/host_publisher.h"
#include "rcunet/rcu_types.h"
#include "rcunet/read_turn.h"

inline constexpr char kRCUNotOpen[] = "请先打开 RCU 网络";
inline constexpr char kRCUClosed[] = "RCU 网络已关闭";
inline constexpr char kRCUTaskRunning[] = "请先结束当前 RCU 网络任务";
inline constexpr char kRCUStopTaskFirst[] = "请先停止 RCU 网络任务";
inline constexpr char kRCUStopped[] = "已停止，保留已读取数据";
inline constexpr char kRCUTaskDone[] = "任务完成";
inline constexpr char kHostMacInvalid[] = "主机 MAC 无效，请重新搜索";

// Sees every decoded packet before the search and the waiting requests do (the upgrade
// success report). offer() runs on the receive task with the service's mu_ held: it may only
// look at the packet and hand it on without waiting.
class PacketWatcher {
 public:
  virtual ~PacketWatcher() = default;
  virtual void offer(const RCUPacket& packet) = 0;
};

class RCUService : public HostExclusion {
 public:
  static constexpr size_t kReceiveBufferBytes = 65536;
  // Datagrams read off the socket and waiting to be handled, at most.
  static constexpr size_t kArrivedDatagrams = 8192;
  // The socket's receive buffer asked for at open: 2,000 hosts answer one round with ~8,000
  // replies (~3.7 MB, about twice that as the kernel counts) within ~100 ms.
  static constexpr int kReplyBurstBufferBytes = 8 << 20;
  static constexpr size_t kReplyQueuePackets = 32;
  // A host that missed this many rounds is shown offline.
  static constexpr int kOfflineAfterMissed = 2;
  // A host that missed more rounds than this is removed.
  static constexpr int kRemoveAfterMissed = 10;
  // A send that finds no buffer room gives up after this long.
  static constexpr std::chrono::seconds kSendTimeout{2};
  // A request that reads the socket itself looks at its stop token at least this often.
  static constexpr std::chrono::milliseconds kReadSlice{10};

  // Timing that tests shorten; the product runs with the defaults.
  struct Timing {
    // The length of one unit of SearchSeconds.
    std::chrono::milliseconds searchSecond{1000};
    // While the host table keeps changing, the page gets its newest list at least this often
    // (less often when lists are costly; see HostPublisher).
    std::chrono::milliseconds hostsInterval{100};
    // After a request read the socket itself, the receive task's reader takes it back once
    // nobody has read it for this long (see ReadTurn).
    std::chrono::milliseconds readLinger{20};
  };

  // Where a host upgrade reaches the host's TFTP service and how long it waits for the host's
  // success report. The product keeps the defaults; tests point the port at a simulator's server
  // and shorten the window.
  struct UpgradeSettings {
    uint16_t tftpPort = 69;
    std::chrono::milliseconds reportWindow{90000};
  };

  // Tells whether a candidate reply's data is the awaited answer; empty = any reply.
  using AcceptTest = std::function<bool(ByteView data)>;
  // A host task's work: gets the task's stop token and a copy of the host record.
  using Work = std::function<Status(std::stop_token ctx, const RCUHost& host)>;

  // `events` gets "rcu-connection", "rcu-hosts", "rcu-log" and the tasks' events; each opening
  // writes a new journal from `openJournal` (the App's opens one in logs/network beside the
  // program). A journal that fails to open is reported in the log; the network opens anyway.
  RCUService(EventSink& events, SessionLog::Opener openJournal, Timing timing);
  RCUService(EventSink& events, SessionLog::Opener openJournal);
  // Closes the network (without requiring idle) and waits for every task of the service.
  ~RCUService() override;
  RCUService(const RCUService&) = delete;
  RCUService& operator=(const RCUService&) = delete;

  // RCUOpen: checks `config`, binds LocalIP:LocalPort with broadcast allowed, opens the
  // journal, starts the receive and search tasks, emits "rcu-connection" true. Errors:
  // kTargetNotIPv4, kBadNetworkParams, kShuttingDown, "RCU 网络已经打开", the system's text.
  Status open(const RCUConfig& config);
  // RCUClose: closeConnection(nullptr, true).
  Status close();
  // RCUSearch: asks for a search round now (a pending request absorbs it); kRCUNotOpen when
  // closed, closing or exiting. A round asked for while a task runs sends nothing.
  Status search();
  // RCUStop: stops the running host task, if any; it ends on its own with "rcu-finished".
  void stop();

  // Closes the network unless `filter` is given and is not the open socket; kRCUStopTaskFirst
  // when `requireIdle` and a task runs. Cancels the task and both background tasks, waits for
  // them, closes the journal, marks every host offline, emits "rcu-connection" false and the
  // host list. Closing a closed service succeeds.
  Status closeConnection(const UdpSocket* filter, bool requireIdle);
  // The program's exit, first step: no open, search or task from now on; the running task is
  // told to stop. The exit then calls closeConnection(nullptr, false).
  void beginShutdown();

  // Holds control_ for as long as the returned lock lives, so that no open or close runs
  // meanwhile (the direct network's adapter change). Taken after the App's lock.
  std::unique_lock<std::mutex> holdControl();
  // True while the socket is open or a host task runs.
  bool active() const;

  // Sends `data` with command `cmd` to `host` (its head, MAC or zeros, the config's Project)
  // and waits for a reply with the same command and head from the host's IP and port that
  // `accept` takes; Timeout ms per attempt, Retry extra attempts of the very same bytes.
  // Returns the reply's data. Errors: kRCUClosed, the cancellation error, a send error,
  // "%s:%d 命令 0x%02X 超时".
  Result<Bytes> request(std::stop_token ctx, uint8_t cmd, ByteView data, const AcceptTest& accept,
                        const RCUHost& host);

  // As request, with the caller's reply command, timeout and retries and the host's own
  // Project; the reply must carry the request's frame number and, in the AA56 form, the host's
  // MAC. Errors: kRCUClosed (also while closing), "该主机命令正在执行" when the host's reply
  // command is already awaited, kHostMacInvalid (nothing sent), the cancellation error, a send
  // error, "%s 命令 0x%02X 超时，操作结果未确认".
  Result<Bytes> hostRequest(std::stop_token ctx, uint8_t requestCmd, uint8_t replyCmd, ByteView data,
                            std::chrono::milliseconds timeout, const RCUHost& host, int retries,
                            const AcceptTest& accept);

  // Starts the one host task on the host `hostID` of the table and returns at once. The task
  // logs "<IP>：<title>开始", runs `work`, logs "<title>：<closing text>" and emits
  // "rcu-finished" with the closing text. Errors: kRCUNotOpen, kRCUTaskRunning, "请选择 RCU
  // 主机", "该 RCU 正在进行 UDP 透传烧录，请结束后再操作".
  Status start(const std::string& hostID, std::string title, Work work);

  // The service's log line: to the journal (its failures reported once per opening) and to the
  // page as "rcu-log". Kinds: "info", "error", "tx", "rx".
  void log(std::string_view kind, std::string_view text);
  // An event for the page.
  void emit(std::string_view name, Json args);
  // The same with `args` already written as JSON text (an array).
  void emitText(std::string_view name, std::string args);
  // The same with `args` written piece by piece as the page's delivery pulls them.
  void emitStream(std::string_view name, std::shared_ptr<const EventTextSource> args);
  // Sends one datagram on `socket` (the one noted from socket()) and logs it as "tx" with the
  // destination and the bytes; a register write touching the credential registers is logged
  // without its bytes. A failure is returned and not logged.
  Status send(UdpSocket& socket, UdpAddress to, ByteView bytes);
  // The next frame number: (last + 1) AND 0x7FFF.
  uint16_t nextFrame();
  // Asks for "rcu-hosts" with the whole table (coalesced, see HostPublisher).
  void publishHosts();

  // The open socket, or nullptr.
  std::shared_ptr<UdpSocket> socket() const;
  // The config of the last successful open.
  RCUConfig config() const;
  // A copy of the host table, in no particular order.
  std::vector<RCUHost> hosts() const;
  // Changes the host `id` under the lock and publishes the hosts; false when it is not in the
  // table (nothing changed). `change` keeps the ID; an entry without a MAC also keeps its IP and
  // Port (they make its ID).
  bool updateHost(const std::string& id, const std::function<void(RCUHost&)>& change);

  UpgradeSettings upgradeSettings() const;
  void setUpgradeSettings(const UpgradeSettings& settings);

  // Installs the one packet watcher; false when one is installed already.
  bool installUpgradeCompletion(std::shared_ptr<PacketWatcher> watcher);
  // Removes `watcher` if it is still the installed one.
  void removeUpgradeCompletion(const PacketWatcher* watcher);

  // HostExclusion: the serial tool's pass-through burning and the host tasks exclude each other.
  Status claimExternalHost(const std::string& ip) override;
  void releaseExternalHost() override;

 private:
  using Token = std::monostate;
  using ReplyQueue = Chan<RCUPacket>;
  class WaitRegistration;
  class OwnReading;

  void receiveLoop(std::shared_ptr<UdpSocket> socket, std::shared_ptr<ReadTurn> turn, std::stop_token stop,
                   std::shared_ptr<Signal> ended);
  // Logs one datagram and hands it on (watcher, host table, waiting request). True when it went
  // to the queue of a request that is the only one waiting.
  bool handleDatagram(uint16_t localPort, ByteView datagram, UdpAddress sender);
  void addHost(RCUHost host);
  void searchLoop(std::stop_token stop, std::shared_ptr<Chan<Token>> searchNow, std::shared_ptr<Signal> receiveEnded,
                  std::shared_ptr<Signal> done);
  // One round; returns the time until the next.
  std::chrono::milliseconds searchRound();
  void runTask(std::stop_source cancel, std::shared_ptr<Signal> done, RCUHost host, std::string title, Work work);
  // Sends `packet` up to 1 + `retries` times and waits `timeout` after each for a packet in
  // `queue` that `matches`; nullopt when every attempt timed out.
  // While the request waits, it reads the socket itself when it may (see ReadTurn).
  Result<std::optional<Bytes>> exchange(std::stop_token ctx, UdpSocket& socket, ReadTurn& turn, UdpAddress to,
                                        ByteView packet, ReplyQueue& queue, std::chrono::milliseconds timeout,
                                        int retries, const std::function<bool(const RCUPacket&)>& matches);
  void reportJournalError(const Error& error);
  // The wait table's key: "192.168.1.50:3341/73".
  static std::string replyKey(const std::string& ip, int port, uint8_t cmd);
  // The text of a "tx" or "rx" line: "192.168.1.50:3341 AA 55 16 00 …".
  static std::string datagramLine(UdpAddress peer, ByteView bytes);
  // log() with a text the line may keep.
  void logLine(std::string_view kind, std::string text, SessionLog::Flush flush = SessionLog::Flush::WithTick);
  void emitLogLine(std::string_view kind, std::string_view text);
  // The arguments of an "rcu-log" event as JSON text.
  static std::string logLineEvent(std::string_view kind, std::string_view text);
  // The host table's records; reading them needs no lock.
  std::vector<std::shared_ptr<const RCUHost>> hostRecords() const;

  // Constant after construction.
  EventSink& events_;
  const SessionLog::Opener openJournal_;
  const Timing timing_;

  std::mutex control_;
  std::thread receiver_;  // guarded by control_
  std::thread searcher_;  // guarded by control_

  mutable std::mutex mu_;
  bool closing_ = false;                                     // guarded by mu_
  bool shuttingDown_ = false;                                // guarded by mu_
  std::shared_ptr<UdpSocket> conn_;                          // guarded by mu_
  std::shared_ptr<ReadTurn> turn_;                           // guarded by mu_: who reads conn_
  RCUConfig config_;                                         // guarded by mu_
  std::stop_source cancel_{std::nostopstate};                // guarded by mu_
  std::shared_ptr<Signal> done_;                             // guarded by mu_
  // Records are replaced, never changed, so that a copy of the table may be read (and turned
  // into the page's list) after mu_ is released.
  std::map<std::string, std::shared_ptr<const RCUHost>> hosts_;  // guarded by mu_
  std::map<std::string, std::shared_ptr<ReplyQueue>> wait_;  // guarded by mu_
  uint16_t frame_ = 0;                                       // guarded by mu_
  std::optional<std::stop_source> jobCancel_;                // guarded by mu_
  std::shared_ptr<Signal> jobDone_;                          // guarded by mu_
  std::thread jobThread_;                                    // guarded by mu_
  std::string busyHost_;                                     // guarded by mu_
  std::shared_ptr<PacketWatcher> upgradeCompletion_;         // guarded by mu_
  UpgradeSettings upgradeSettings_;                          // guarded by mu_
  std::string externalHost_;                                 // guarded by mu_
  std::shared_ptr<Chan<Token>> searchNow_;                   // guarded by mu_

  // Read by log() from any thread; set by open, cleared by close before the journal closes.
  std::atomic<std::shared_ptr<SessionLog>> journal_;
  // The once-only journal reports, reset by each open.
  std::atomic<bool> journalErrorShown_{false};
  std::atomic<bool> journalQueueWarningShown_{false};

  // Threads of closes started by a failed receive task; joined by the destructor.
  std::mutex selfClosersMu_;
  std::vector<std::thread> selfClosers_;  // guarded by selfClosersMu_

  HostListText hostListText_;  // used by publisher_'s snapshots only, which never overlap
  HostPublisher publisher_;    // last: its thread snapshots the host table
};
