// A simulated RS-485 line with its bus devices. Whoever drives the line (the pseudo-terminal
// port, an RCU host's pass-through channel) hands it each frame with the rate it went out at;
// every device listening at that rate hears it, and the replies come back one after the other.
//
// With wire time on, the line takes as long as the bytes would take on a real line: ten bit
// times per byte (8N1) for the request, then for each reply, so that benchmarks can compare the
// tool's total time with the wire time alone. A reply is handed over when its last byte would
// have arrived, kept to the microsecond: the simulator's own sleeping must not count as line
// time.
//
// Thread-safe: every member may be called from any thread; frames are carried one at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "sim/serial_host.h"
#include "sim/sim_device.h"

class SimBus {
 public:
  using Clock = std::chrono::steady_clock;
  // Told each reply at the moment its last byte would have arrived, with the rate it went at.
  using Deliver = std::function<void(ByteView reply, int baud)>;

  static constexpr int kBitsPerByte = 10;  // start, 8 data, stop

  // The time `bytes` bytes take on the line at `baud`.
  static Clock::duration wireTime(size_t bytes, int baud);

  // Adds a device; the reference stays valid for the bus's life.
  SimDevice& add(DeviceConfig config);

  // Puts an RCU host's serial port on the line: it hears every frame after the devices and
  // answers its maintenance frames. `host` must outlive the bus; nullptr takes it off again.
  void attachSerialHost(SimSerialHost* host);

  // Carries one frame that started to go out at `sentAt` at `baud`, and its replies.
  void transmit(ByteView frame, int baud, Clock::time_point sentAt, const Deliver& deliver);

  void setWireTime(bool on);
  bool wireTimeOn() const;

  // Runs `fn` on the device at `address` under the bus's lock; false when there is none.
  bool withDevice(uint8_t address, const std::function<void(SimDevice&)>& fn);
  // Runs `fn` on every device under the bus's lock, in the order they were added.
  void forEachDevice(const std::function<void(SimDevice&)>& fn);

  struct Stats {
    int64_t frames = 0;   // requests carried
    int64_t replies = 0;
    Clock::duration wire{0};  // line time of every request and reply carried
    // For each frame that followed a frame with replies (the first kMaxTurnarounds of them):
    // the time from the delivery of those replies to this frame reaching the bus, i.e. how long
    // the other side took to answer them.
    std::vector<Clock::duration> turnarounds;
  };
  static constexpr size_t kMaxTurnarounds = 1 << 16;
  Stats stats() const;
  void resetStats();

 private:
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<SimDevice>> devices_;  // guarded by mu_
  SimSerialHost* serialHost_ = nullptr;              // guarded by mu_
  bool wireTime_ = false;                            // guarded by mu_
  Stats stats_;                                      // guarded by mu_
  std::mutex lineMu_;  // one frame on the line at a time; taken before mu_
  Clock::time_point lineFreeAt_{};  // guarded by lineMu_: when the last reply ended
  // Guarded by lineMu_: when the last frame's replies were delivered (none: unset).
  std::optional<Clock::time_point> lastDelivery_;
};
