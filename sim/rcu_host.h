// A simulated RCU host as the network service sees it: it answers the host search (0xB1) with
// its information block, lists its bus devices in pages (0x73, sub-command 1) and describes
// each device (0x73, sub-command 2), lets its log area and SRAM be read (0x72), reads and writes
// its register map (0x30, 0x31) and drives its outputs (0xD3). Faults make it go silent, answer
// late, answer with the other head, answer a wrong page, leave one device's details unanswered,
// mishandle registers, refuse music or go silent after a network restart request. A host with a
// pass-through attached also forwards the serial tool's 0x70 packets to its bus, as a real host
// does on the same port.
//
// SimRCUHost is the pure part: it turns one received packet into the replies the host sends.
// The UDP side is SimHostServer (rcu_host_server.h).
//
// Thread-safe: the server's thread answers while a test or the control channel changes faults.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "link/rcu_packet.h"
#include "platform/ipv4.h"
#include "sim/host_memory.h"
#include "sim/host_upgrade.h"
#include "sim/pass_through.h"
#include "sim/host_outputs.h"
#include "sim/register_map.h"

// Offsets of the host information block (the search reply's data).
inline constexpr size_t kInfoBlockBytes = 449;
inline constexpr size_t kInfoMacOffset = 87;

// Who a simulated host is.
struct SimHostSpec {
  UdpAddress address{Ipv4Address::loopback(), 3341};  // where it listens and answers from
  uint8_t head = kHeadAA55;   // the form of its replies
  MacAddress mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  uint16_t project = 0x0001;  // the project field of its reply headers
  size_t infoBytes = kInfoBlockBytes;  // shorter blocks leave out the later items (and the MAC)
  uint32_t room = 1203;
  std::string deviceType = "RCU-T3";
  std::string appVersion = "APP_V2.6.1";
  std::string launcherVersion = "BOOT_V1.2";
  std::string hotel = "演示酒店";
  std::string roomNote = "标准间";
  // (type, address) of its bus devices, in list order.
  std::vector<std::pair<uint8_t, uint8_t>> devices;
  int pageSize = 100;  // devices per list page, 1–244
};

// What a test or the control channel switches on.
struct SimHostFaults {
  bool silent = false;                    // answers nothing
  std::chrono::milliseconds delay{0};     // every reply comes this much later
  bool otherHead = false;                 // replies carry the other head than the request's form
  bool wrongPage = false;                 // list pages echo a start index one too high
  std::set<std::pair<uint8_t, uint8_t>> noDetail;  // devices whose detail requests go unanswered
  SimRegisterFaults registers;            // register replies and writes
  bool refuseMusic = false;               // music requests are answered 12 15 01 00
  bool silentAfterRestart = false;        // goes silent once it has answered a restart request
};

// "address=127.0.0.1:3342,head=AA56,mac=00:11:22:33:44:55,project=1,room=1203,devices=300,
//  page=100,info=92,app=APP_V2,hotel=…": every key optional. devices=N makes N devices of
// type 1–58 in turn on addresses 1, 2, ….
Result<SimHostSpec> parseHostSpec(std::string_view spec);

// The information block of `spec`: its first infoBytes bytes.
Bytes hostInfoBlock(const SimHostSpec& spec);

// The register map a host starts with: its identity from `spec`, plausible settings, a UUID and
// empty credentials.
void loadHostRegisters(SimRegisterMap& map, const SimHostSpec& spec);

class SimRCUHost {
 public:
  explicit SimRCUHost(SimHostSpec spec);

  // Where it listens; never changes.
  UdpAddress address() const { return address_; }

  // Who it is; a new spec (its address aside) takes effect with the next reply.
  SimHostSpec spec() const;
  void setSpec(SimHostSpec spec);

  SimHostFaults faults() const;
  void setFaults(SimHostFaults faults);

  // The replies (whole datagrams) to one received datagram; none for anything it does not
  // answer.
  std::vector<Bytes> answer(ByteView datagram);

  // Forwards 0x70 packets to `passThrough` from now on (nullptr: ignores them again). The
  // forwarded frames' replies leave once the bus has answered. `passThrough` must outlive the host.
  void attachPassThrough(PassThrough* passThrough) { passThrough_ = passThrough; }

  // Its log area and SRAM, which answer the memory reads (0x72).
  SimHostMemory& memory() { return memory_; }
  // Its register map and outputs (tests and the control channel look in and set them).
  SimRegisterMap& registers() { return registers_; }
  SimOutputs& outputs() { return outputs_; }

  // Packets received with command `cmd` (tests count searches and retries).
  int received(uint8_t cmd) const;
  // The frame numbers of the last received packets of `cmd` (at most kFramesKept in all), in order.
  std::vector<uint16_t> frames(uint8_t cmd) const;

  static constexpr size_t kFramesKept = 1024;

  // Its firmware and configuration upgrade side (host_upgrade.h).
  SimUpgradeSide& upgrade() { return upgrade_; }
  // Datagrams it sends on its own later (the upgrade's success report); the server takes them
  // right after each answer().
  std::vector<SimLaterDatagram> takeLater();

 private:
  // The replies to a register or device control request (rcu_host_maintenance.cpp).
  std::vector<Bytes> answerMaintenance(const RCUPacket& request, uint8_t head, const SimHostSpec& spec,
                                       const SimHostFaults& faults);

  const UdpAddress address_;
  SimRegisterMap registers_;  // own lock
  SimOutputs outputs_;        // own lock
  mutable std::mutex mu_;
  SimHostSpec spec_;                                 // guarded by mu_
  SimHostFaults faults_;                             // guarded by mu_
  std::map<uint8_t, int> counts_;                    // guarded by mu_: packets by command
  std::deque<std::pair<uint8_t, uint16_t>> frames_;  // guarded by mu_: (cmd, frame), newest last
  SimHostMemory memory_;                             // own lock
  std::vector<SimLaterDatagram> later_;              // guarded by mu_
  SimUpgradeSide upgrade_;                           // own lock
  std::atomic<PassThrough*> passThrough_ = nullptr;
};
