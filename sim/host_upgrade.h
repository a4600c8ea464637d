// The upgrade side of a simulated RCU host: it accepts an announced firmware or configuration
// (0xB2/0xB5, answered 0x0A with a status), takes the file by TFTP from the announced address,
// checks its MD5 when asked (0xB3), acknowledges the write-complete notification (0xB4),
// restarts and then reports success unsolicited (0x0A, frame 0x8001, 01 + the application
// version: the new one after a firmware, the same after a configuration).
//
// SimUpgradeSide is the pure part, one per host (SimRCUHost::upgrade()); SimUpgradeServer is
// the TFTP side on UDP: per host address a TFTP service port and a data port, from which the
// host acknowledges, as the real hosts do. A write request is routed to the host of that address
// whose announcement named the sender.
//
// Thread-safe: the host server's thread, the TFTP thread and tests call in at the same time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "link/rcu_packet.h"
#include "platform/ipv4.h"

struct SimHostSpec;
class SimHostServer;

// How the upgrade side behaves, faults included. Control line keys in brackets.
struct SimUpgradeBehaviour {
  std::string newApp = "APP_V2.7.0";             // [newapp] reported after a firmware upgrade
  std::chrono::milliseconds restartDelay{200};   // [restart] from the notification to the report
  uint8_t refuse = 0;                            // [refuse] announcement status; 0 accepts
  int tftpErrorBlock = -1;                       // [tftperror] this block (0 = the write request)
  uint16_t tftpErrorCode = 3;                    //   is answered by a TFTP ERROR with this code
  int loseAcks = 0;                              // [loseacks] the next N acknowledgements are lost
  int silentFromBlock = -1;                      // [silentfrom] from this block on nothing is
                                                 //   answered (0 = the write request)
  bool md5Mismatch = false;                      // [md5bad] the stored file fails the check
  bool silentNotification = false;               // [nonotify] 0xB4 unanswered (still restarts)
  bool neverReport = false;                      // [noreport] restarts without a report
  bool foreignReport = false;                    // [foreign] reports from another IP
  bool wrongMac = false;                         // [wrongmac] reports with another MAC (AA56)
  bool shortReport = false;                      // [short] reports 20 data bytes
};

// A datagram the host sends later, from its own address or `from`.
struct SimLaterDatagram {
  std::chrono::milliseconds delay{0};
  std::optional<Ipv4Address> from;
  Bytes bytes;
};

// The host's answer to one upgrade command.
struct SimUpgradeOutcome {
  std::vector<Bytes> replies;                 // whole datagrams, sent at once
  std::vector<SimLaterDatagram> later;        // the success report after the restart
  std::optional<std::string> runningVersion;  // the application version after the restart
};

// What the host's TFTP side does with one packet.
struct SimTftpAction {
  enum class Kind { Ack, Error, Nothing };
  Kind kind = Kind::Nothing;
  uint16_t number = 0;  // the block acknowledged or the error code
};

class SimUpgradeSide {
 public:
  static bool handles(uint8_t cmd);

  SimUpgradeBehaviour behaviour() const;
  void setBehaviour(SimUpgradeBehaviour behaviour);

  // Answers 0xB2–0xB5 from `spec`'s host in the form `head`; nothing while no TFTP side serves
  // the host (setServed).
  SimUpgradeOutcome answer(const RCUPacket& request, const SimHostSpec& spec, uint8_t head);

  // The TFTP side: whether a write request from `client` is this host's, and what to do with
  // the write request and each data block.
  bool expectsWriteFrom(UdpAddress client) const;
  SimTftpAction writeRequest(UdpAddress client, std::string_view fileName);
  SimTftpAction data(UdpAddress client, uint16_t block, ByteView bytes);
  void setServed(bool served);

  // What the host verified and stored last, and under which name; empty before.
  Bytes storedFile() const;
  std::string storedName() const;
  // Write requests and data packets that arrived.
  int writeRequests() const;
  int dataPackets() const;

 private:
  struct Announcement {
    bool config = false;
    UdpAddress tool;  // the address the file comes from
    std::array<uint8_t, 16> md5{};
    int blocks = 0;
  };

  bool acksLostLocked();

  mutable std::mutex mu_;
  SimUpgradeBehaviour behaviour_;           // guarded by mu_
  bool served_ = false;                     // guarded by mu_
  std::optional<Announcement> announced_;   // guarded by mu_
  std::string name_;                        // guarded by mu_: of the file in transfer
  Bytes received_;                          // guarded by mu_
  int nextBlock_ = 1;                       // guarded by mu_
  bool complete_ = false;                   // guarded by mu_
  bool verified_ = false;                   // guarded by mu_
  Bytes stored_;                            // guarded by mu_
  std::string storedName_;                  // guarded by mu_
  int writeRequests_ = 0;                   // guarded by mu_
  int dataPackets_ = 0;                     // guarded by mu_
};

// Applies "KEY=VALUE…" (the keys above, numbers decimal or 0x-hex, flags 0/1) or "clear";
// the control line's answer ("ok" or "error …").
std::string applyUpgradeCommand(SimUpgradeSide& side, const std::vector<std::string_view>& args);

class SimUpgradeServer {
 public:
  // The hosts' data port, where their acknowledgements come from.
  static constexpr uint16_t kDataPort = 65500;

  // Serves the TFTP side of every host of `hosts`, which must outlive the server: per host
  // address a TFTP service on `tftpPort` (0: a free port each) and a data port on `dataPort`.
  // Errors: the system's (a port taken, or below 1024 without the right).
  static Result<std::unique_ptr<SimUpgradeServer>> start(const SimHostServer& hosts, uint16_t tftpPort,
                                                         uint16_t dataPort = kDataPort);
  ~SimUpgradeServer();
  SimUpgradeServer(const SimUpgradeServer&) = delete;
  SimUpgradeServer& operator=(const SimUpgradeServer&) = delete;

  // The TFTP service on the address `ip`, if any.
  std::optional<UdpAddress> tftpAddress(Ipv4Address ip) const;

 private:
  struct Endpoint;
  SimUpgradeServer(std::vector<std::unique_ptr<Endpoint>> endpoints, int wakeFd);
  void serve();
  void onRequest(Endpoint& endpoint, UdpAddress client, ByteView datagram);
  void onData(Endpoint& endpoint, UdpAddress client, ByteView datagram);

  // Constant after construction.
  const std::vector<std::unique_ptr<Endpoint>> endpoints_;
  const int wakeFd_;
  // Used by the serving thread only: the host each client's transfer belongs to.
  std::map<UdpAddress, SimUpgradeSide*> sessions_;

  std::thread thread_;  // last
};
