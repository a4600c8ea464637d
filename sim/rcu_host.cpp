/*
 * Answers network requests in the role of one RCU host and turns the textual host description into
 * the spec that shapes those answers. answer() decodes a datagram, records it, copies spec and
 * faults under mu_, and then picks a branch by command with the lock released. A change of spec or
 * faults made meanwhile therefore shows from the next packet on. The pass-through, upgrade, memory
 * and register parts build their own reply data, while search and device replies are laid out here
 * byte by byte.
 */
#include "sim/rcu_host.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

#include "base/gbk.h"
#include "link/rcu_commands.h"
#include "sim/option_text.h"

namespace {

// A full page takes 7 + 2 × 244 = 495 data bytes, and its count still fits the single count byte
// of the page reply.
constexpr int kMaxPageSize = 244;
constexpr uint8_t kLastNamedType = 58;

// Copies `text` as GBK into the field at `offset` of `width` bytes (cut to fit, zero-padded).
void putText(Bytes& block, size_t offset, size_t width, std::string_view text) {
  // Text that GBK cannot express goes in as its raw bytes instead of failing the whole block.
  const Bytes gbk = gbkEncode(text).value_or(Bytes(text.begin(), text.end()));
  // The padding comes from the block being zeroed beforehand; text that fills the width has no
  // zero after it.
  std::copy_n(gbk.begin(), std::min(gbk.size(), width), block.begin() + long(offset));
}

void putAddress(Bytes& block, size_t offset, Ipv4Address ip) {
  std::copy(ip.bytes.begin(), ip.bytes.end(), block.begin() + long(offset));
}

Result<MacAddress> parseMac(std::string_view text) {
  MacAddress mac{};
  for (size_t i = 0; i < mac.size(); ++i) {
    // substr throws when it starts beyond the end, so the start is clamped: "00:11" gives an empty
    // third pair, which the size check below refuses.
    const std::string_view pair = text.substr(std::min(text.size(), i * 3), 2);
    auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), mac[i], 16);
    // from_chars stops quietly at the first character that is no hex digit, so "1g" is caught only
    // by comparing `end`.
    if (pair.size() != 2 || ec != std::errc() || end != pair.data() + 2) return fail("bad mac: " + std::string(text));
  }
  // Six pairs with their separators take 17 characters, so this refuses anything after the last
  // pair.
  if (text.size() != 17) return fail("bad mac: " + std::string(text));
  return mac;
}

Result<UdpAddress> parseAddress(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("expected IP:PORT: " + std::string(text));
  auto ip = Ipv4Address::parse(text.substr(0, colon));
  auto port = parseNumber(text.substr(colon + 1));
  if (!ip || !port || *port > 0xFFFF) return fail("expected IP:PORT: " + std::string(text));
  return UdpAddress{*ip, uint16_t(*port)};
}

// Text keys are matched first because everything after them must be a number. An unknown key with
// a non-numeric value is thus reported as a bad number, not as an unknown key.
Status setHostKey(SimHostSpec& h, std::string_view key, std::string_view value) {
  if (key == "address") {
    auto a = parseAddress(value);
    if (!a) return fail(a.error());
    h.address = *a;
  } else if (key == "head") {
    if (value != "AA55" && value != "AA56") return fail("head must be AA55 or AA56");
    h.head = value == "AA55" ? kHeadAA55 : kHeadAA56;
  } else if (key == "mac") {
    auto m = parseMac(value);
    if (!m) return fail(m.error());
    h.mac = *m;
  } else if (key == "app") {
    h.appVersion = value;
  } else if (key == "hotel") {
    h.hotel = value;
  } else if (key == "type") {
    h.deviceType = value;
  } else {
    auto n = parseNumber(value);
    if (!n) return fail(Error(std::string(key) + ": " + n.error().message()));
    if (key == "project") {
      if (*n > 0xFFFF) return fail("project must fit 16 bits");
      h.project = uint16_t(*n);
    } else if (key == "room") {
      h.room = uint32_t(*n);
    } else if (key == "info") {
      if (*n > int64_t(kInfoBlockBytes)) return fail("info is at most 449 bytes");
      h.infoBytes = size_t(*n);
    } else if (key == "page") {
      if (*n < 1 || *n > kMaxPageSize) return fail("page must be 1–244");
      h.pageSize = int(*n);
    } else if (key == "devices") {
      // The list reply carries the total in 16 bits.
      if (*n > 0xFFFF) return fail("at most 65535 devices");
      h.devices.clear();
      // Type and address wrap separately: i = 58 gives type 1 on address 59, and i = 255 gives
      // type 24 on address 1. The pairs first repeat after 58 × 255 = 14790 devices.
      for (int64_t i = 0; i < *n; ++i) h.devices.emplace_back(uint8_t(1 + i % kLastNamedType), uint8_t(1 + i % 255));
    } else {
      return fail("unknown host key: " + std::string(key));
    }
  }
  return ok();
}

}  // namespace

Result<SimHostSpec> parseHostSpec(std::string_view spec) {
  SimHostSpec h;
  Status s = forEachKeyValue(spec, [&](std::string_view key, std::string_view value) { return setHostKey(h, key, value); });
  if (!s) return fail(s.error());
  return h;
}

Bytes hostInfoBlock(const SimHostSpec& spec) {
  // Built at full length whatever infoBytes says, so that each fixed offset below lies inside the
  // block; the cut comes last.
  Bytes block(kInfoBlockBytes, 0);
  const Ipv4Address ip = spec.address.ip;
  block[0] = 0x01;  // static address
  putText(block, 1, 16, spec.deviceType);
  putAddress(block, 17, ip);
  putAddress(block, 21, Ipv4Address{{ip.bytes[0], ip.bytes[1], ip.bytes[2], 1}});
  putAddress(block, 25, Ipv4Address{{255, 255, 255, 0}});
  putAddress(block, 29, Ipv4Address{{ip.bytes[0], ip.bytes[1], ip.bytes[2], 254}});
  putLe32(&block[33], 9000);
  putAddress(block, 37, Ipv4Address{{8, 8, 8, 8}});
  putText(block, 41, 20, spec.appVersion);
  putText(block, 67, 20, spec.launcherVersion);
  // The MAC fills bytes 87 to 92, so infoBytes must be at least 93 for the block to carry it
  // whole.
  std::copy(spec.mac.begin(), spec.mac.end(), block.begin() + long(kInfoMacOffset));
  putLe32(&block[93], spec.project);
  putLe32(&block[97], spec.room);
  putLe32(&block[101], 2);   // room type
  putLe32(&block[105], 7);   // configuration version
  putLe32(&block[109], 1);   // room state
  putLe32(&block[113], 3);   // season
  putText(block, 129, 16, spec.roomNote);
  putText(block, 145, 16, "大床房");
  putText(block, 161, 96, "模拟主机 " + std::to_string(spec.room));
  putText(block, 257, 64, "STM32F407");
  putText(block, 321, 64, "T3-RCU");
  putText(block, 385, 32, spec.hotel);
  putText(block, 417, 32, "豪华大床");
  block.resize(spec.infoBytes);
  return block;
}

// address_ is declared before spec_ and so is copied before the move empties `spec`. The registers
// are loaded from spec_ for the same reason.
SimRCUHost::SimRCUHost(SimHostSpec spec) : address_(spec.address), spec_(std::move(spec)) {
  loadHostRegisters(registers_, spec_);
}

SimHostSpec SimRCUHost::spec() const {
  std::lock_guard lock(mu_);
  return spec_;
}

void SimRCUHost::setSpec(SimHostSpec spec) {
  std::lock_guard lock(mu_);
  // address() reads address_ without the lock, so the spec must keep agreeing with it. The
  // registers are not reloaded here and keep what they held.
  spec.address = address_;
  spec_ = std::move(spec);
}

SimHostFaults SimRCUHost::faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

void SimRCUHost::setFaults(SimHostFaults faults) {
  std::lock_guard lock(mu_);
  faults_ = std::move(faults);
}

int SimRCUHost::received(uint8_t cmd) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(cmd);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<uint16_t> SimRCUHost::frames(uint8_t cmd) const {
  std::vector<uint16_t> out;
  std::lock_guard lock(mu_);
  // All commands share this one queue, so busy traffic of one command pushes out the frames of
  // another; received() keeps counting beyond that.
  for (const auto& [c, frame] : frames_) {
    if (c == cmd) out.push_back(frame);
  }
  return out;
}

std::vector<SimLaterDatagram> SimRCUHost::takeLater() {
  std::lock_guard lock(mu_);
  // Taking and emptying under one lock hands each datagram out once.
  return std::exchange(later_, {});
}

std::vector<Bytes> SimRCUHost::answer(ByteView datagram) {
  auto request = decodeRCU(datagram);
  if (!request) return {};
  SimHostSpec spec;
  SimHostFaults faults;
  {
    std::lock_guard lock(mu_);
    // Counted before the silent check, so requests to a silent host still show in received() and
    // frames().
    ++counts_[request->cmd];
    frames_.emplace_back(request->cmd, request->frame);
    if (frames_.size() > kFramesKept) frames_.pop_front();
    spec = spec_;
    faults = faults_;
  }
  if (faults.silent) return {};
  uint8_t head = spec.head;
  // The flip starts from the head set in the spec: a host set to AA55 replies with AA56.
  if (faults.otherHead) head = head == kHeadAA55 ? kHeadAA56 : kHeadAA55;

  if (request->cmd == rcucmd::kPassThrough) {
    // Loaded once, so the null check and the call use the same pointer even if another thread
    // detaches it in between.
    PassThrough* through = passThrough_;
    if (through == nullptr) return {};
    std::vector<Bytes> replies;
    // Replies are collected and returned together once handle() is done. They carry neither the
    // head nor the spec, so otherHead does not affect them.
    through->handle(request->data, [&](uint8_t cmd, ByteView data) { replies.push_back(udpFrame(cmd, data)); });
    return replies;
  }
  if (SimUpgradeSide::handles(request->cmd)) {
    SimUpgradeOutcome outcome = upgrade_.answer(*request, spec, head);
    std::lock_guard lock(mu_);
    // Written to the live spec_, not the local copy, so that the next search reply reports the new
    // version.
    if (outcome.runningVersion) spec_.appVersion = *outcome.runningVersion;
    std::move(outcome.later.begin(), outcome.later.end(), std::back_inserter(later_));
    return std::move(outcome.replies);
  }
  if (request->cmd == rcucmd::kSearch) {
    return {encodeRCU(head, rcucmd::kSearch, request->frame, spec.project, hostInfoBlock(spec), spec.mac)};
  }
  if (request->cmd == rcucmd::kReadMemory) {
    auto data = memory_.answer(request->data);
    if (!data) return {};
    return {encodeRCU(head, rcucmd::kReadMemory, request->frame, spec.project, *data, spec.mac)};
  }
  if (request->cmd == rcucmd::kReadRegisters || request->cmd == rcucmd::kWriteRegisters ||
      request->cmd == rcucmd::kDeviceControl) {
    // Must be called without mu_, because it takes that lock itself when a restart is to silence
    // the host.
    return answerMaintenance(*request, head, spec, faults);
  }
  if (request->cmd != rcucmd::kDevices || request->data.empty()) return {};
  const Bytes& q = request->data;
  Bytes data;
  if (q[0] == rcucmd::kDeviceList && q.size() >= 3) {
    const int start = le16(&q[1]);
    const int total = int(spec.devices.size());
    // With 300 devices and 100 to a page, start 250 gives 50 entries; start 400 clamps -100 to 0
    // and gives an empty page that still reports the total.
    const int n = std::clamp(total - start, 0, spec.pageSize);
    data = {rcucmd::kDeviceList, 0, 0, 0, 0, 0, uint8_t(n)};
    putLe16(&data[2], uint16_t(total));
    // The fault alters just the echoed start; the entries below still begin at the requested one.
    putLe16(&data[4], uint16_t(faults.wrongPage ? start + 1 : start));
    for (int i = 0; i < n; ++i) {
      data.push_back(spec.devices[size_t(start + i)].first);
      data.push_back(spec.devices[size_t(start + i)].second);
    }
  } else if (q[0] == rcucmd::kDeviceDetail && q.size() >= 3) {
    const std::pair<uint8_t, uint8_t> device{q[1], q[2]};
    // Checked before the device list, so a pair in noDetail stays unanswered even when the host
    // has no such device.
    if (faults.noDetail.contains(device)) return {};
    if (std::find(spec.devices.begin(), spec.devices.end(), device) == spec.devices.end()) {
      data = {rcucmd::kDeviceDetail, 0x01};  // no such device
    } else {
      // Byte 1 stays 0 here, where the reply for an unknown device carries 1.
      data = Bytes(18, 0);
      data[0] = rcucmd::kDeviceDetail;
      data[2] = device.first;
      data[3] = device.second;
      putLe32(&data[4], 9600);
      data[8] = 3;                    // BUS port
      data[9] = 1;                    // protocol
      // Varies by address within 1 to 10: address 27 gives 7 + 1 = 8.
      data[10] = uint8_t(device.second % 10 + 1);  // software version
      data[11] = 4;                   // inputs
      data[12] = 8;                   // outputs
      data[13] = 0;                   // online
      putLe16(&data[14], 1000);
      putLe16(&data[16], 998);
    }
  } else {
    return {};
  }
  // Replies keep the request's frame number, as the hosts do.
  return {encodeRCU(head, rcucmd::kDevices, request->frame, spec.project, data, spec.mac)};
}
