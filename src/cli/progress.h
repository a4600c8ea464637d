// The progress of a long command: on a terminal one line redrawn in place with a bar, the
// amount done, the percentage, the rate and the time left; otherwise a plain line at every
// tenth of the way (and at the end), so that logs of scripted runs stay short.
//
// Not thread-safe: one command thread updates it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Unit { Bytes, Seconds };

  ProgressMeter(std::ostream& out, bool terminal, Unit unit = Unit::Bytes) : out_(out), terminal_(terminal), unit_(unit) {}
  // Ends a line left open on the terminal.
  ~ProgressMeter() { end(); }
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // `done` of `total` for what `label` names; a new label starts a new line and a new rate.
  void update(const std::string& label, int64_t done, int64_t total);
  // Ends the current line on the terminal; the next update starts afresh.
  void end();
  // Prints `text` as a line of its own, keeping the bar below it on a terminal.
  void note(const std::string& text);

  // The line for `done` of `total` after `elapsed` (`width` the bar's width, 0 for none):
  // "设备 0x10 [#####.....]  50%  12.0/24.0 KiB  3.0 KiB/s  剩余 0:04".
  static std::string line(const std::string& label, int64_t done, int64_t total, Clock::duration elapsed, Unit unit,
                          int width);

 private:
  std::ostream& out_;
  const bool terminal_;
  const Unit unit_;
  std::string label_;
  bool open_ = false;  // a terminal line is drawn and not yet ended
  Clock::time_point started_;
  std::optional<Clock::time_point> drawn_;  // the last redraw (terminal)
  int tenth_ = -1;                          // the last tenth printed (plain lines)
  int64_t done_ = 0;
  int64_t total_ = 0;
};
