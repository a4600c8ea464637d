// One running burning task (the `job`): the request, the addressing of its frames, the sequence
// number, the link it runs on and where it reports. It sends bootloader frames and collects their
// replies (exchange, in exchange.cpp), switches the line's baud rate (setBaudFor) and upgrades
// devices (upgrade, in upgrade.cpp).
//
// Thread rules: a Job is used by the one thread that runs its task. The sinks it reports to must
// be safe to call from that thread while other threads use them too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/sinks.h"
#include "bootloader/firmware_image.h"
#include "bootloader/frame.h"
#include "bootloader/task.h"
#include "link/link.h"

using Milliseconds = std::chrono::milliseconds;

// Error texts.
inline constexpr char kFrameTooLong[] = "报文超出长度限制";
inline constexpr char kNoReply[] = "未收到设备回复";

// Where a search stands, for the page's "search-progress" event: the address probed, its place
// in the searched range (1-based; 1 of 1 for the any-address search), the baud rate listened at
// now, and the time spent of the search's window. JSON members are the field names.
struct SearchStep {
  int Address = 0;
  int Index = 0;
  int Count = 0;
  int Baud = 0;
  int64_t ElapsedMs = 0;
  int64_t WindowMs = 0;
};
void to_json(Json& j, const SearchStep& step);

// What a burning task reports besides its log lines: the page's "device", "progress" and
// "search-progress" events, a test's recorder or a benchmark's counter. Called from the task's
// thread.
class BurnReporter {
 public:
  virtual ~BurnReporter() = default;
  // A decodable search reply; the same device may be reported many times.
  virtual void deviceFound(const Device& device) = 0;
  // An upgrade step of `device`: percent 0-100 with the phase text, or -1 with the error's text
  // when its upgrade failed.
  virtual void progress(const Device& device, int percent, std::string_view phase) = 0;
  // A search moved to another address or baud rate. Optional: most reporters need only the
  // devices.
  virtual void searchStep(const SearchStep&) {}
};

// How one request is exchanged.
struct ExchangeOptions {
  bool group = false;       // bit 7 of the sequence byte: addressed to a group
  bool collectAll = false;  // keep every matching reply, report devices, wait to the end
  bool noAck = false;       // await nothing: every send is followed by its full wait
  int attempts = 1;         // fewer than 1 counts as 1
  Milliseconds wait{0};     // per attempt (the task's Interval may replace it)
};

// The frame addressing parsed from the request (Start's checks fill it).
struct Addressing {
  uint8_t from = 0;     // the tool's own bus address
  uint8_t address = 0;  // target address (0xFF: every address)
  uint8_t kind = 0;     // device type (0xFF: any)
  int count = 1;        // addresses searched from `address` on
  uint16_t boot = 0;    // Boot time-out in 0xC0 and 0xC2 frames
  uint16_t valid = 0;   // valid time in 0xC0 frames
};

// The firmware for one device: the device (for a group: the target address and type), its image
// read with the data length of its type's profile, and the profile's block length.
struct UpgradeTarget {
  Device device;
  Image image;
  int blockLength = 0;
};

// "1.5s", "500ms", "1m0s": a wait as the log lines show it.
std::string durationText(Milliseconds d);

// The baud code of the parameters frame: the rate ÷ 100, rounded half to even (115200 → 1152,
// 9650 → 96, 9750 → 98).
uint32_t baudCode(int64_t baud);

class Job {
 public:
  static constexpr Milliseconds kJumpSettle{100};      // after a jump to Boot and before the search's second listen
  static constexpr Milliseconds kGroupWriteWait{3};    // per write frame of a group upgrade

  // `sn` is the last sequence number used before this task (the App hands it over).
  Job(Task task, Addressing addressing, std::shared_ptr<Link> link, LogSink& log, BurnReporter& reporter,
      uint8_t sn);

  const Task& task() const { return task_; }
  Link& link() const { return *link_; }
  LogSink& log() const { return log_; }
  BurnReporter& reporter() const { return reporter_; }
  // The last used sequence number, handed back to the App when the task ends.
  uint8_t sn() const { return sn_; }
  const Addressing& addressing() const { return addressing_; }
  // Addresses the following frames to `address` (the search moves through its range).
  void setAddress(uint8_t address) { addressing_.address = address; }
  // The task's title ("设备升级").
  std::string_view title() const { return actionTitle(task_.Action); }
  size_t maxCommandData() const { return ::maxCommandData(link_->isUdp()); }

  // The next request frame for `command`: advances the sequence number and addresses the frame
  // to the current target. Fails with kFrameTooLong when `data` exceeds maxCommandData().
  Result<Bytes> request(uint8_t command, ByteView data, bool group);

  // Sends a request for `command` and collects its replies: request() then exchangeFrame().
  Result<std::vector<Bytes>> exchange(std::stop_token stop, uint8_t command, ByteView data,
                                      const ExchangeOptions& options);

  // Sends a ready frame up to `attempts` times and collects the replies that match it. Returns
  // the kept replies of the successful attempt; with collect-all or no-ack nothing once every
  // attempt ran; when every reply was a rejection (status not 0), the last rejected replies
  // without error; else kNoReply. Cancellation and link errors end it at once. (`group` of the
  // options is not read: the frame carries its own sequence byte.)
  Result<std::vector<Bytes>> exchangeFrame(std::stop_token stop, Bytes frame, const ExchangeOptions& options);

  // Waits `d`; the cancellation error when the task is stopped first.
  Status pause(std::stop_token stop, Milliseconds d) const;

  // Puts the line to the bus at `baud`: changes the serial port's rate, or configures the RCU
  // host's pass-through channel and waits for its confirmation. `duration` is the pass-through
  // duration byte.
  Status setBaudFor(std::stop_token stop, int baud, int duration);

  // Upgrades one target, single or as a group (upgrade.cpp). An error marks the target failed.
  Status upgrade(std::stop_token stop, const UpgradeTarget& target, bool group);

 private:
  // One exchangeFrame call: sending, matching, retries and the outcome (exchange.cpp).
  class FrameExchange;

  // Sends one pass-through sub-command and waits for its 0x70 answer; the answer's return
  // value, or nullopt when none came within the task's Timeout.
  Result<std::optional<uint8_t>> passThroughRequest(std::stop_token stop, Bytes data);

  // Upgrade helpers (upgrade.cpp).
  void reportProgress(const Device& device, int percent, std::string_view phase);
  // Exchanges one upgrade command (logged once per run of the same command); a reply with a
  // status other than 0 is an error. With `noAck` only the sending counts.
  Status step(std::stop_token stop, uint8_t command, ByteView data, bool noAck, Milliseconds wait);
  // The area the device answers a handshake from.
  Result<uint8_t> handshake(std::stop_token stop, int attempts);
  // The same with one attempt, nullopt when no reply came.
  Result<std::optional<uint8_t>> handshakeIfAnswered(std::stop_token stop);
  // The group handshake at the Boot and the application rate, Repeat times: holds devices that
  // are in Boot or on their way there.
  Status groupHandshakeRounds(std::stop_token stop);

  // The upgrade's stages, in the order runUpgrade calls them.
  Status runUpgrade(std::stop_token stop, const UpgradeTarget& target, bool group);
  void beginUpgrade(const UpgradeTarget& target, bool group);
  // Brings the target into its bootloader at the Boot rate: where it already is, or by a jump.
  Status enterBootloader(std::stop_token stop);
  // The area the target answers from at the Boot rate or, failing that, at the application rate
  // (where the line stays unless it answered from Boot there); nullopt when it answered neither.
  // A group only gets handshake rounds: its area stays unknown.
  Result<std::optional<uint8_t>> locateTarget(std::stop_token stop);
  // Tells the target to jump to Boot, then holds it there (group) or checks that it answers from
  // Boot at the Boot rate.
  Status jumpToBoot(std::stop_token stop);
  // Sets the upgrade rate and Boot time-out, moves the line to the upgrade rate and checks that
  // the target still listens in Boot there.
  Status switchToUpgradeRate(std::stop_token stop);
  Status eraseFlash(std::stop_token stop, const Image& image);
  // Writes the image chunk by chunk, with progress after each.
  Status writeImage(std::stop_token stop, const UpgradeTarget& target);
  Status verifyImage(std::stop_token stop, const UpgradeTarget& target);
  // Starts the application and moves the line back to its rate, where the device's debug output
  // keeps coming.
  Status returnToApplication(std::stop_token stop);

  Milliseconds timeout() const { return Milliseconds(task_.Timeout); }
  int repeat() const { return int(task_.Repeat); }
  int duration() const { return int(task_.Duration); }
  int bootBaud() const { return int(task_.BootBaud); }
  int appBaud() const { return int(task_.AppBaud); }

  // Constant after construction.
  const Task task_;
  const std::shared_ptr<Link> link_;
  LogSink& log_;
  BurnReporter& reporter_;

  // The task's thread only.
  Addressing addressing_;  // address and kind follow the current upgrade target
  uint8_t sn_;
  bool progressLogged_ = false;
  std::string progressPhase_;
  int progressPercent_ = 0;
  int lastStep_ = -1;  // command of the upgrade's previous step, -1 before the first
  bool group_ = false;  // the current upgrade is a group upgrade
};
