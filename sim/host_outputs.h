// The local outputs of a simulated RCU host: 24 relay circuits, 5 DO circuits, 12 dimming
// circuits with their brightness and a background-music player, driven by device control
// packets. Transport-free: the network (command 0xD3) and a serial side (0x07) carry the same
// packets:
//
//   relay    02 F1 00 21, 6 circuit bytes    do     02 F1 00 23, 2 circuit bytes
//   dimming  02 18 00 21, circuit, brightness 0–100, 01
//   music    02 15 01 22, action (00 play, 01 pause, 07 single), folder 0–7, track 1–9
//
// Circuit bytes: two bits per circuit, four circuits per byte, circuit 1 in the lowest bits of
// the first; 01 on, 10 off, 00 (and 11) leave the circuit as it is.
//
// Thread-safe.
#pragma once

#include <array>
#include <mutex>
#include <string>

#include "base/bytes.h"

class SimOutputs {
 public:
  static constexpr int kRelays = 24;
  static constexpr int kDOs = 5;
  static constexpr int kDimmers = 12;

  struct Music {
    int folder = 0;
    int track = 1;
    std::string state = "stopped";  // "play", "pause", "single" once told
  };

  enum class Outcome {
    NotControl,     // not a packet this host knows (or out of range): nothing changed
    Switched,       // relays, DO or a dimmer changed
    MusicAccepted,  // the player took the request
    MusicRefused,   // the player refused it (fault): nothing changed
  };

  // Carries out one control packet; with `refuseMusic` music requests are refused.
  Outcome apply(ByteView packet, bool refuseMusic);

  bool relay(int circuit) const;           // 1-based
  bool digitalOutput(int circuit) const;   // 1-based
  int brightness(int circuit) const;       // 1-based, 0–100
  Music music() const;

  // The state as control-channel lines: "relays 1100…" (one digit per circuit, 1 = on),
  // "do 00100", "dimming 0 80 …", "music folder=3 track=5 state=single".
  std::string stateText() const;

 private:
  mutable std::mutex mu_;
  bool relays_[kRelays]{};            // guarded by mu_
  bool dos_[kDOs]{};                  // guarded by mu_
  std::array<int, kDimmers> dim_{};   // guarded by mu_
  Music music_;                       // guarded by mu_
};
