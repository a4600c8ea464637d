/*
 * Decodes device control packets and keeps the state they leave behind. A packet is matched by its
 * first four bytes and its exact length, its arguments are checked where they have a range, and
 * only then is state written, so a rejected packet changes nothing. The getters and the text dump
 * read under the same mutex, so a reader sees a packet's effect whole or not at all.
 */
#include "sim/host_outputs.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr uint8_t kRelayHead[] = {0x02, 0xF1, 0x00, 0x21};
constexpr uint8_t kDOHead[] = {0x02, 0xF1, 0x00, 0x23};
constexpr uint8_t kDimmingHead[] = {0x02, 0x18, 0x00, 0x21};
constexpr uint8_t kMusicHead[] = {0x02, 0x15, 0x01, 0x22};
constexpr size_t kHeadBytes = 4;
constexpr size_t kRelayBytes = kHeadBytes + 6;
constexpr size_t kDOBytes = kHeadBytes + 2;
constexpr size_t kDimmingBytes = kHeadBytes + 3;
constexpr size_t kMusicBytes = kHeadBytes + 3;
constexpr uint8_t kOn = 0b01;
constexpr uint8_t kOff = 0b10;
constexpr int kMaxBrightness = 100;
constexpr int kLastFolder = 7;
constexpr int kLastTrack = 9;

bool startsWith(ByteView packet, const uint8_t (&head)[kHeadBytes], size_t size) {
  // The length test must come first: it keeps std::equal inside a short packet, and it lets apply
  // index the argument bytes without further checks.
  return packet.size() == size && std::equal(std::begin(head), std::end(head), packet.begin());
}

const char* musicState(uint8_t action) {
  switch (action) {
    case 0x00: return "play";
    case 0x01: return "pause";
    case 0x07: return "single";
    default: return nullptr;
  }
}

// Switches the circuits named in the circuit bytes; the others stay as they are.
void applySwitch(ByteView circuitBytes, bool* circuits, int count) {
  for (int i = 0; i < count; ++i) {
    // Circuit 6 is i = 5, which reads byte 1 shifted right by 2, so 0x04 there yields 01 and
    // switches it on. The caller must supply one byte for every four circuits, rounded up.
    const uint8_t bits = (circuitBytes[size_t(i / 4)] >> (2 * (i % 4))) & 0b11;
    if (bits == kOn) circuits[i] = true;
    if (bits == kOff) circuits[i] = false;
  }
}

}  // namespace

SimOutputs::Outcome SimOutputs::apply(ByteView packet, bool refuseMusic) {
  std::lock_guard lock(mu_);
  if (startsWith(packet, kRelayHead, kRelayBytes)) {
    applySwitch(packet.subspan(kHeadBytes), relays_, kRelays);
    return Outcome::Switched;
  }
  if (startsWith(packet, kDOHead, kDOBytes)) {
    applySwitch(packet.subspan(kHeadBytes), dos_, kDOs);
    return Outcome::Switched;
  }
  if (startsWith(packet, kDimmingHead, kDimmingBytes)) {
    const int circuit = packet[4];
    const int level = packet[5];
    // The level comes from an unsigned byte, so only its upper bound needs a test.
    if (circuit < 1 || circuit > kDimmers || level > kMaxBrightness) return Outcome::NotControl;
    dim_[size_t(circuit - 1)] = level;
    return Outcome::Switched;
  }
  if (startsWith(packet, kMusicHead, kMusicBytes)) {
    const char* state = musicState(packet[4]);
    if (state == nullptr || packet[5] > kLastFolder || packet[6] < 1 || packet[6] > kLastTrack) {
      return Outcome::NotControl;
    }
    // Refusal comes after the range checks, so an out-of-range music request is NotControl even
    // while the player refuses.
    if (refuseMusic) return Outcome::MusicRefused;
    music_ = Music{.folder = packet[5], .track = packet[6], .state = state};
    return Outcome::MusicAccepted;
  }
  return Outcome::NotControl;
}

bool SimOutputs::relay(int circuit) const {
  std::lock_guard lock(mu_);
  // The range test short-circuits the array access, so an unknown circuit reads as off.
  return circuit >= 1 && circuit <= kRelays && relays_[circuit - 1];
}

bool SimOutputs::digitalOutput(int circuit) const {
  std::lock_guard lock(mu_);
  return circuit >= 1 && circuit <= kDOs && dos_[circuit - 1];
}

int SimOutputs::brightness(int circuit) const {
  std::lock_guard lock(mu_);
  return circuit >= 1 && circuit <= kDimmers ? dim_[size_t(circuit - 1)] : 0;
}

SimOutputs::Music SimOutputs::music() const {
  std::lock_guard lock(mu_);
  return music_;
}

std::string SimOutputs::stateText() const {
  std::lock_guard lock(mu_);
  std::string text = "relays ";
  for (bool on : relays_) text += on ? '1' : '0';
  text += "\ndo ";
  for (bool on : dos_) text += on ? '1' : '0';
  text += "\ndimming";
  for (int level : dim_) text += " " + std::to_string(level);
  text += "\nmusic folder=" + std::to_string(music_.folder) + " track=" + std::to_string(music_.track) +
          " state=" + music_.state;
  return text;
}
