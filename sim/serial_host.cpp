/*
 * Answers maintenance requests on a simulated serial line from a register map, an output model and
 * a few stored texts. The line hands hear() one whole frame; hear() drops it at another rate or
 * with a foreign header, counts it, copies the current faults and picks the answer by command,
 * while replyFrame() builds the binary replies. A mutex guards the faults, texts, mask and
 * counters, which other threads may change meanwhile. replyFrame() takes that mutex itself, so it
 * must be called without holding it.
 */
#include "sim/serial_host.h"

#include <algorithm>
#include <cstdio>

#include "link/rcu_commands.h"

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr uint8_t kAddress = 0x00;
constexpr uint8_t kFrameType = 0xF2;
constexpr uint8_t kTarget = 0x00;
constexpr uint8_t kReplyOffset = 0x10;
constexpr uint8_t kAccepted = 0x01;
constexpr uint8_t kRefused = 0x00;
constexpr uint8_t kModuleFlag = 0x01;
constexpr uint8_t kBoardFlag = 0x02;
// One flag byte, then the module field and the board field: 1 + 2 * 64 = 129 bytes.
constexpr size_t kModelBlockBytes = 1 + 2 * SimSerialHost::kModelBytes;
constexpr uint8_t kMusicHead[] = {0x02, 0x15, 0x01, 0x22};

bool knownCommand(uint8_t command) {
  switch (command) {
    case rcucmd::kSerialReadRegisters:
    case rcucmd::kSerialWriteRegisters:
    case rcucmd::kSerialDeviceControl:
    case rcucmd::kSerialDebugSwitch:
    case rcucmd::kSerialWriteModels:
    case rcucmd::kSerialReadModels: return true;
    default: return false;
  }
}

// A model text as its zero-padded field.
Bytes modelField(const std::string& text) {
  Bytes field(SimSerialHost::kModelBytes, 0);
  // Text longer than the field is cut to 64 bytes and then has no zero after it; "RCU-T3" fills 6
  // bytes and leaves 58 zeros.
  std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
  return field;
}

// A field's text: the bytes before the first zero.
std::string fieldText(ByteView field) {
  // Without a zero the search ends at the field's end, so a text of the full 64 bytes comes back
  // whole.
  auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

}  // namespace

SimSerialHost::SimSerialHost(SimRegisterMap& registers, SimOutputs& outputs, int baud)
    : registers_(registers), outputs_(outputs), baud_(baud) {}

bool SimSerialHost::isRequestHeader(ByteView h) {
  // The size test must come first: it keeps the indexing in bounds, and hear() relies on it before
  // cutting off the header. Length and check byte are not looked at here.
  return h.size() >= kHeaderBytes && h[0] == kAddress && h[2] == kFrameType && h[3] == kTarget && knownCommand(h[7]);
}

Bytes SimSerialHost::replyFrame(uint8_t sequence, uint8_t command, ByteView data) {
  Bytes frame(kHeaderBytes + data.size());
  frame[0] = kAddress;
  frame[1] = sequence;
  frame[2] = kFrameType;
  frame[3] = kTarget;
  frame[7] = uint8_t(command + kReplyOffset);
  std::copy(data.begin(), data.end(), frame.begin() + kHeaderBytes);
  // The length counts the header too, low byte first: a one-byte status reply stores 09 00. It has
  // to be in place before the sum is taken.
  frame[4] = uint8_t(frame.size());
  frame[5] = uint8_t(frame.size() >> 8);
  // frame[6] is still zero while summing, so the complement brings the total to 0xFF. For sequence
  // 05, command 06 and data 01 the other bytes sum to 0x17, which makes the check byte 0xE8.
  uint8_t sum = 0;
  for (uint8_t b : frame) sum = uint8_t(sum + b);
  frame[6] = uint8_t(~sum);
  std::lock_guard lock(mu_);
  // Counts down the live faults_, not the copy hear() works from, so each spoiled frame uses up
  // one. The XOR always changes the byte: E8 becomes B2.
  if (faults_.wrongSums > 0) {
    --faults_.wrongSums;
    frame[6] ^= 0x5A;
  }
  return frame;
}

std::vector<Bytes> SimSerialHost::hear(ByteView frame, int baud) {
  if (baud != baud_ || !isRequestHeader(frame)) return {};
  const uint8_t sequence = frame[1];
  const uint8_t command = frame[7];
  const ByteView data = frame.subspan(kHeaderBytes);
  SimSerialHostFaults faults;
  {
    std::lock_guard lock(mu_);
    // Counted before the silent fault and the data checks, so requests that get no answer show up
    // in heard() as well.
    ++heard_[command];
    faults = faults_;
  }
  if (faults.silent) return {};

  std::vector<Bytes> out;
  if (!faults.chatter.empty()) out.emplace_back(faults.chatter.begin(), faults.chatter.end());
  // Model commands answer with the next sequence number, not reduced mod 16.
  const auto modelSequence = uint8_t(sequence + 1);
  switch (command) {
    case rcucmd::kSerialReadRegisters: {
      auto reply = registers_.answerRead(data, faults.registers);
      if (!reply) return {};
      out.push_back(replyFrame(sequence, command, *reply));
      break;
    }
    case rcucmd::kSerialWriteRegisters: {
      auto outcome = registers_.answerWrite(data, faults.registers);
      if (!outcome) return {};
      out.push_back(replyFrame(sequence, command, Bytes{outcome->status}));
      break;
    }
    case rcucmd::kSerialDeviceControl: {
      const bool music = data.size() >= sizeof kMusicHead && std::equal(std::begin(kMusicHead), std::end(kMusicHead), data.begin());
      // Applied for every kind of control data, so outputs can change even when no reply follows.
      const SimOutputs::Outcome outcome = outputs_.apply(data, faults.refuseMusic);
      if (!music || outcome == SimOutputs::Outcome::NotControl) break;
      out.push_back(replyFrame(sequence, command, Bytes{outcome == SimOutputs::Outcome::MusicAccepted ? kAccepted : kRefused}));
      break;
    }
    case rcucmd::kSerialDebugSwitch: {
      if (data.size() != 1) return {};
      {
        std::lock_guard lock(mu_);
        debugMask_ = data[0];
      }
      char echo[32];
      // The text is 21 characters, for example "Dbg_Switch:0000000F" with its line end, and fits
      // the buffer; the terminating zero is not sent.
      std::snprintf(echo, sizeof echo, "Dbg_Switch:%08X\r\n", unsigned(data[0]));
      out.emplace_back(echo, echo + std::char_traits<char>::length(echo));
      break;
    }
    case rcucmd::kSerialWriteModels: {
      if (data.size() != kModelBlockBytes) return {};
      uint8_t status = kRefused;
      if (!faults.refuseModels) {
        std::lock_guard lock(mu_);
        // Each flag bit picks its own field: 0x01 replaces the module text and keeps the board
        // text. With neither bit set nothing changes, yet the status is still accepted.
        if ((data[0] & kModuleFlag) != 0) module_ = fieldText(data.subspan(1, kModelBytes));
        if ((data[0] & kBoardFlag) != 0) board_ = fieldText(data.subspan(1 + kModelBytes, kModelBytes));
        status = kAccepted;
      }
      out.push_back(replyFrame(modelSequence, command, Bytes{status}));
      break;
    }
    case rcucmd::kSerialReadModels: {
      Bytes models;
      {
        // Both texts are read under one lock so that a setModels() in between cannot mix old and
        // new; the scope ends before replyFrame() locks again.
        std::lock_guard lock(mu_);
        models = modelField(module_);
        const Bytes board = modelField(board_);
        models.insert(models.end(), board.begin(), board.end());
      }
      out.push_back(replyFrame(modelSequence, command, models));
      break;
    }
  }
  // Chatter, when set, is already one entry in the list, so a list of just that size means the
  // command produced no answer.
  if (out.size() == (faults.chatter.empty() ? 0u : 1u)) return {};  // nothing to say beyond chatter
  return out;
}

SimSerialHostFaults SimSerialHost::faults() const {
  std::lock_guard lock(mu_);
  return faults_;
}

void SimSerialHost::setFaults(SimSerialHostFaults faults) {
  std::lock_guard lock(mu_);
  // Replaces the whole set, including what is left of the wrongSums countdown.
  faults_ = std::move(faults);
}

std::string SimSerialHost::module() const {
  std::lock_guard lock(mu_);
  return module_;
}

std::string SimSerialHost::board() const {
  std::lock_guard lock(mu_);
  return board_;
}

void SimSerialHost::setModels(std::string module, std::string board) {
  std::lock_guard lock(mu_);
  module_ = std::move(module);
  board_ = std::move(board);
}

uint8_t SimSerialHost::debugMask() const {
  std::lock_guard lock(mu_);
  return debugMask_;
}

int SimSerialHost::heard(uint8_t command) const {
  std::lock_guard lock(mu_);
  return heard_[command];
}
