// The pass-through of a simulated RCU host: its two RS-485 channels, which the serial tool
// configures and uses through RCU packets with command 0x70.
//
//   0x70 [1, channel]                               → 0x70 [1, mode]   (mode 2: passing through)
//   0x70 [2, channel, baud code, duration, 2]       → 0x70 [2, result] (0 accepted, 1 refused)
//   0x70 [3, channel, forward time-out, frame…]     → the frame goes out on the channel's bus at
//                                                     the channel's rate; each bus reply comes
//                                                     back as 0x71 [0, 0, reply bytes…]
//
// A channel forwards only once it has been configured. A simulated RCU host hands its 0x70
// packets here; the UDP host of udp_host.h is the smallest such host.
//
// Thread-safe.
#pragma once

#include <array>
#include <functional>
#include <mutex>

#include "base/bytes.h"
#include "link/rcu_commands.h"
#include "sim/sim_bus.h"

class PassThrough {
 public:
  static constexpr int kChannels = 2;

  // Told each packet the host sends back: its command and data.
  using Send = std::function<void(uint8_t cmd, ByteView data)>;

  // `channel1` and `channel2` are the buses on the host's lines (nullptr: nothing connected).
  PassThrough(SimBus* channel1, SimBus* channel2);

  // Handles the data of one 0x70 packet. Forwarded replies are sent while the bus carries them.
  void handle(ByteView data, const Send& send);

  // The rate a channel (1 or 2) passes through at, 0 while not configured.
  int channelBaud(int channel) const;

 private:
  struct Channel {
    SimBus* bus = nullptr;
    int baud = 0;  // guarded by mu_
  };
  mutable std::mutex mu_;
  std::array<Channel, kChannels> channels_;
};
