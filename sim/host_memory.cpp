/*
 * Answers a client's memory reads from generated data and turns control lines into changes of that
 * data. Log bytes come from a ring that is built from the area's seed on first use and dropped
 * when the area changes, while SRAM bytes are computed from their address and never stored.
 * answer() records a block request, then applies a pending fault, then checks bounds. The mutex
 * covers the areas, the ring, the faults and the request list, so each reply sees one consistent
 * state.
 */
#include "sim/host_memory.h"

#include <algorithm>
#include <functional>
#include <random>

#include "rculog/log_frames_testing.h"
#include "sim/option_text.h"

namespace {

constexpr uint8_t kAreaInfo = 0x01;
constexpr uint8_t kLogBlock = 0x02;
constexpr uint8_t kSramBlock = 0x03;
constexpr uint8_t kOutOfRange = 0x01;
constexpr int64_t kMaxAreaSpan = 0x3FFFFFF;  // last − first of a 64 MiB area

// The span is computed in 64 bits so that a last address below the first gives a negative number,
// not a huge one. The upper limit also bounds the memory a ring can take.
bool validArea(const SimLogArea& a) {
  const int64_t span = int64_t(a.last) - int64_t(a.first);
  return span >= 0 && span <= kMaxAreaSpan && a.first <= a.writePointer && a.writePointer <= a.last;
}

// The product alone repeats every 256 addresses; the shifted term makes neighbouring pages differ.
// 0x20000000 gives 00, 0x20000001 gives 83 and 0x20000100 gives 01.
uint8_t sramByte(uint32_t address) { return uint8_t(address * 131u + (address >> 8)); }

// A block reply's head: the request's op, the status, the address and the length.
Bytes block(uint8_t op, uint8_t status, uint32_t address, uint16_t length) {
  // Address and length are little-endian. For a failed block these 8 bytes are the whole reply.
  Bytes reply{op, status, 0, 0, 0, 0, 0, 0};
  putLe32(&reply[2], address);
  putLe16(&reply[6], length);
  return reply;
}

}  // namespace

// The same area and seed give the same bytes, so a ring dropped and made again is identical. The
// area must be valid, because the size and the write pointer's offset are taken from it unchecked.
Bytes generateLogRing(const SimLogArea& area) {
  const size_t size = size_t(area.last - area.first) + 1;
  // Payload tables for a few lengths of the variable parts, made once: every type and
  // sub-event comes round in each run of samples.
  std::mt19937 rng(area.seed);
  std::vector<std::vector<std::pair<uint8_t, Bytes>>> tables;
  for (size_t data : {0, 6, 20, 48}) {
    Bytes bytes(data);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    tables.push_back(logtesting::samplePayloads(bytes));
  }
  Bytes stream;
  // The last record may run past the size, so there is room for one more frame.
  stream.reserve(size + logtesting::frame(0, 0, Bytes(512)).size());
  uint8_t sn = uint8_t(area.seed);
  // The table, and with it the payload length, is picked at random, while i walks through the
  // entries in turn.
  for (uint32_t i = 0; stream.size() < size; ++i) {
    const auto& table = tables[rng() % tables.size()];
    const auto& [type, payload] = table[i % table.size()];
    // Records are 250 ms apart and the time starts again at the end of a day; the serial number
    // wraps from 255 to 0.
    const Bytes f = logtesting::frame(sn++, type, payload, logtesting::kDate, (logtesting::kMillis + i * 250u) % 86'400'000u);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // The newest byte ends the stream and lies just before the write pointer.
  const size_t oldest = stream.size() - size;
  Bytes ring(size);
  const size_t at = area.writePointer - area.first;
  // For a ring 0x1000 to 0x13FF with the write pointer at 0x1100, the oldest byte lands at offset
  // 0x100 and the newest at (0x100 + 0x3FF) % 0x400 = 0xFF. Surplus bytes are cut from the
  // stream's front, so the oldest record may be incomplete.
  for (size_t i = 0; i < size; ++i) ring[(at + i) % size] = stream[oldest + i];
  return ring;
}

SimLogArea SimHostMemory::logArea() const {
  std::lock_guard lock(mu_);
  return log_;
}

// Bounds are not checked here; ensureRing() does that before use. Emptying the ring marks it as
// outdated.
void SimHostMemory::setLogArea(SimLogArea area) {
  std::lock_guard lock(mu_);
  log_ = area;
  ring_.clear();
  ring_.shrink_to_fit();
}

SimSramArea SimHostMemory::sramArea() const {
  std::lock_guard lock(mu_);
  return sram_;
}

void SimHostMemory::setSramArea(SimSramArea area) {
  std::lock_guard lock(mu_);
  sram_ = area;
}

// A second call for the same address replaces the first and its count. Only a request that starts
// exactly at this address fails, not one that merely covers it.
void SimHostMemory::failBlock(uint32_t address, SimBlockFault fault, int times) {
  std::lock_guard lock(mu_);
  failures_[address] = Failure{fault, times};
}

void SimHostMemory::clearFaults() {
  std::lock_guard lock(mu_);
  failures_.clear();
}

std::vector<uint32_t> SimHostMemory::blockRequests() const {
  std::lock_guard lock(mu_);
  return blockRequests_;
}

// A valid area holds at least one byte, so an empty ring can only mean one not made yet.
bool SimHostMemory::ensureRing() {
  if (!validArea(log_)) return false;
  if (ring_.empty()) ring_ = generateLogRing(log_);
  return true;
}

// Reads past faults, the status and the request list, so a test can fetch the expected bytes
// without disturbing them.
Bytes SimHostMemory::logBytes(uint32_t address, size_t length) {
  std::lock_guard lock(mu_);
  if (!ensureRing() || address < log_.first || address > log_.last) return {};
  Bytes out(length);
  const size_t from = address - log_.first;
  for (size_t i = 0; i < length; ++i) out[i] = ring_[(from + i) % ring_.size()];
  return out;
}

Bytes SimHostMemory::sramBytes(uint32_t address, size_t length) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = sramByte(uint32_t(address + i));
  return out;
}

std::optional<Bytes> SimHostMemory::answer(ByteView request) {
  if (request.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  const uint8_t op = request[0];
  // Reported even when the bounds are not valid. The size is 3 bytes plus three 4-byte addresses.
  if (op == kAreaInfo) {
    Bytes reply{kAreaInfo, log_.status, 0};
    reply.resize(15);
    putLe32(&reply[3], log_.writePointer);
    putLe32(&reply[7], log_.first);
    putLe32(&reply[11], log_.last);
    return reply;
  }
  // Op, address and length take 7 bytes. A shorter request gets no reply and is not recorded;
  // extra bytes are ignored.
  if ((op != kLogBlock && op != kSramBlock) || request.size() < 7) return std::nullopt;
  const uint32_t address = le32(&request[1]);
  const uint16_t length = le16(&request[5]);
  // Recorded before the faults, so requests that time out are listed too.
  blockRequests_.push_back(address);

  std::optional<SimBlockFault> fault;
  // The fault is copied out first, because the last use erases its entry.
  if (auto it = failures_.find(address); it != failures_.end()) {
    fault = it->second.fault;
    if (--it->second.times <= 0) failures_.erase(it);
  }
  // These two faults win over the length and bounds checks. Short acts only on a block that
  // succeeds, though a refused request still uses up one of its times.
  if (fault == SimBlockFault::Timeout) return std::nullopt;
  if (fault == SimBlockFault::Status) return block(op, kFailedStatus, address, length);
  if (length == 0 || length > kMaxBlock) return block(op, kOutOfRange, address, length);

  Bytes reply = block(op, 0, address, length);
  reply.reserve(reply.size() + length);
  if (op == kLogBlock) {
    // ensureRing() must run before ring_ is read below, as the modulo needs a ring that is not
    // empty.
    if (log_.status != 0 || !ensureRing() || address < log_.first || address > log_.last) {
      return block(op, kOutOfRange, address, length);
    }
    const size_t from = address - log_.first;
    for (size_t i = 0; i < length; ++i) reply.push_back(ring_[(from + i) % ring_.size()]);
  } else {
    // The end is summed in 64 bits, since a range that reaches the top of the address space would
    // wrap to 0 in 32.
    if (address < sram_.base || uint64_t(address) + length > uint64_t(sram_.base) + sram_.size) {
      return block(op, kOutOfRange, address, length);
    }
    for (size_t i = 0; i < length; ++i) reply.push_back(sramByte(uint32_t(address + i)));
  }
  if (fault == SimBlockFault::Short) reply.pop_back();
  return reply;
}

namespace {

// Applies the pairs from left to right and stops at the first error. The setters change the
// caller's copy, which is stored only on "ok", so a rejected line changes nothing. A repeated key
// takes its last value.
std::string setKeys(const std::vector<std::string_view>& args,
                    const std::function<bool(std::string_view key, int64_t value)>& set) {
  for (size_t i = 1; i < args.size(); ++i) {
    const size_t eq = args[i].find('=');
    if (eq == std::string_view::npos) return "error expected KEY=VALUE: " + std::string(args[i]);
    auto n = parseNumber(args[i].substr(eq + 1));
    if (!n || *n > 0xFFFFFFFF) return "error not a 32-bit number: " + std::string(args[i]);
    if (!set(args[i].substr(0, eq), *n)) return "error unknown key: " + std::string(args[i]);
  }
  return "ok";
}

}  // namespace

std::optional<std::string> executeMemoryCommand(SimHostMemory& memory, const std::vector<std::string_view>& args) {
  if (args.empty()) return std::nullopt;
  if (args[0] == "log") {
    SimLogArea a = memory.logArea();
    std::string answer = setKeys(args, [&](std::string_view key, int64_t v) {
      if (key == "first") a.first = uint32_t(v);
      else if (key == "last") a.last = uint32_t(v);
      else if (key == "wp") a.writePointer = uint32_t(v);
      else if (key == "status") a.status = uint8_t(v);
      else if (key == "seed") a.seed = uint32_t(v);
      else return false;
      return true;
    });
    if (answer == "ok") memory.setLogArea(a);
    return answer;
  }
  if (args[0] == "sram") {
    SimSramArea s = memory.sramArea();
    std::string answer = setKeys(args, [&](std::string_view key, int64_t v) {
      if (key == "base") s.base = uint32_t(v);
      else if (key == "size") s.size = uint32_t(v);
      else return false;
      return true;
    });
    if (answer == "ok") memory.setSramArea(s);
    return answer;
  }
  if (args[0] == "readfault") {
    // Tested before the argument count, which would refuse a line of two words.
    if (args.size() == 2 && args[1] == "clear") {
      memory.clearFaults();
      return "ok";
    }
    const char* usage = "error usage: readfault ADDRESS status|timeout|short [TIMES], or readfault clear";
    if (args.size() < 3 || args.size() > 4) return usage;
    auto address = parseNumber(args[1]);
    auto times = args.size() == 4 ? parseNumber(args[3]) : Result<int64_t>(1);
    if (!address || *address > 0xFFFFFFFF || !times || *times < 1 || *times > 1'000'000) return usage;
    SimBlockFault fault;
    if (args[2] == "status") fault = SimBlockFault::Status;
    else if (args[2] == "timeout") fault = SimBlockFault::Timeout;
    else if (args[2] == "short") fault = SimBlockFault::Short;
    else return usage;
    memory.failBlock(uint32_t(*address), fault, int(*times));
    return "ok";
  }
  // Tells a line that belongs to other commands apart from a memory command with an error.
  return std::nullopt;
}
