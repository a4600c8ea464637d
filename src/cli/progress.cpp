/*
 * Formats progress figures and decides when a line is worth writing. update() stores the latest
 * figures and then either redraws the terminal line, at limited frequency, or prints a plain line
 * when a new tenth is reached. note() uses the stored figures to put the bar back under its text,
 * and end() acts only while a terminal line is open.
 */
#include "cli/progress.h"

#include <algorithm>

#include "base/error.h"

namespace {

constexpr int kBarWidth = 24;
// A terminal line is redrawn at most this often, and always at the end.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// In Seconds the value is in milliseconds and is cut to whole seconds: 15000 gives "15s". In
// Bytes, 1023 gives "1023 B" and 1024 gives "1.0 KiB".
std::string amount(int64_t value, ProgressMeter::Unit unit) {
  if (unit == ProgressMeter::Unit::Seconds) return formatMessage("%ds", int(value / 1000));
  if (value < 1024) return formatMessage("%d B", int(value));
  if (value < 1024 * 1024) return formatMessage("%.1f KiB", double(value) / 1024);
  return formatMessage("%.1f MiB", double(value) / (1024 * 1024));
}

// Rounds to the nearest second, and shows hours only from 3600 up: 409599 gives "113:46:39".
std::string clock(double seconds) {
  const int64_t s = int64_t(seconds + 0.5);
  if (s >= 3600) return formatMessage("%d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
  return formatMessage("%d:%02d", int(s / 60), int(s % 60));
}

}  // namespace

std::string ProgressMeter::line(const std::string& label, int64_t done, int64_t total, Clock::duration elapsed,
                                Unit unit, int width) {
  // The clamp keeps `filled` within 0 to width, so neither string length below can go negative; a
  // total of 0 counts as 0 %.
  const double fraction = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
  std::string text = label;
  if (width > 0) {
    const int filled = int(fraction * width);
    text += " [" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
  }
  text += formatMessage(" %3d%%", int(fraction * 100));
  if (unit == Unit::Seconds) return text + "  " + amount(done, unit) + "/" + amount(total, unit);
  text += "  " + amount(done, unit) + "/" + amount(total, unit);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Both tests guard divisions: elapsed time divides to give the rate, and the rate divides to
  // give the time left.
  if (seconds > 0 && done > 0) {
    const double rate = double(done) / seconds;
    text += "  " + amount(int64_t(rate), unit) + "/s";
    if (done < total) text += "  剩余 " + clock(double(total - done) / rate);
  }
  return text;
}

void ProgressMeter::update(const std::string& label, int64_t done, int64_t total) {
  const Clock::time_point now = Clock::now();
  if (label != label_) {
    end();
    label_ = label;
    started_ = now;
    // Forgetting the last redraw and tenth makes the first update of a new label print at once.
    drawn_.reset();
    tenth_ = -1;
  }
  // Stored before the early returns, so that note() redraws with the newest figures even when this
  // update draws nothing.
  done_ = done;
  total_ = total;
  const bool complete = total > 0 && done >= total;
  if (terminal_) {
    if (!complete && drawn_ && now - *drawn_ < kRedrawInterval) return;
    drawn_ = now;
    out_ << "\r\x1b[2K" << line(label, done, total, now - started_, unit_, kBarWidth) << std::flush;
    open_ = true;
    return;
  }
  const int tenth = total > 0 ? int(std::clamp(done * 10 / total, int64_t(0), int64_t(10))) : 0;
  // A jump over several tenths prints one line, and a step backwards prints none.
  if (tenth <= tenth_) return;
  tenth_ = tenth;
  out_ << line(label, done, total, now - started_, unit_, 0) << "\n" << std::flush;
}

void ProgressMeter::end() {
  if (!open_) return;
  out_ << "\n" << std::flush;
  open_ = false;
}

void ProgressMeter::note(const std::string& text) {
  if (open_) out_ << "\r\x1b[2K";
  out_ << text << "\n";
  if (open_) out_ << line(label_, done_, total_, Clock::now() - started_, unit_, kBarWidth);
  out_ << std::flush;
}
