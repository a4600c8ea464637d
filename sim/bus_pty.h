// The simulated bus behind a pseudo-terminal: the tool opens the terminal side like a serial
// port, the simulator plays the line on the controlling side.
//
// The line's rate is the terminal's: each frame is carried at the rate the terminal was set to
// when its first bytes arrived, and a reply that comes back after the tool has switched to
// another rate arrives as noise. A pause of kResyncGap in the middle of a frame, or a change of
// rate, makes the devices drop what they had of it, as bus receivers do.
//
// Thread rules: one thread of its own reads the line; the other members may be called from any
// thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "sim/sim_bus.h"

class BusPty {
 public:
  static constexpr std::chrono::milliseconds kResyncGap{20};
  static constexpr int kInitialBaud = 9600;

  // Opens a pseudo-terminal in front of `bus` (which must outlive it). With `linkPath`, a
  // symbolic link to the terminal side is made there (an old symbolic link is replaced, any
  // other file is an error) and removed again by the destructor.
  static Result<std::unique_ptr<BusPty>> open(SimBus& bus, const std::string& linkPath = {});

  ~BusPty();
  BusPty(const BusPty&) = delete;
  BusPty& operator=(const BusPty&) = delete;

  // The terminal side, to open as a serial port.
  const std::string& path() const { return path_; }
  const std::string& linkPath() const { return linkPath_; }

  // The rate the terminal side is set to now.
  int lineBaud() const;

 private:
  BusPty(SimBus& bus, int master, int slave, std::string path, std::string linkPath);
  void run(std::stop_token stop);
  void deliver(ByteView reply, int baud);

  SimBus& bus_;
  const int master_;
  const int slave_;  // kept open so that the line survives the tool closing its side
  const std::string path_;
  const std::string linkPath_;
  std::jthread reader_;  // last
};
