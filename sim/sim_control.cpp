/*
 * Turns one text line into an action on the bus and a text answer. Commands about the whole bus
 * are settled first and return at once. Everything else must name a device address up to 0xFF and
 * runs inside withDevice(), whose callback writes the answer into a captured string. The result of
 * withDevice() then decides whether that string goes out or a no-device error replaces it. Only
 * the quit flag is kept here between commands.
 */
#include "sim/sim_control.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "base/crc16.h"
#include "base/error.h"

namespace {

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Succeeds only if the whole text is a number that fits 64 bits: "0x10" gives 16, while "0x",
// "12a" and "-1" fail. The prefix is cut off by hand because from_chars does not accept it.
bool parseNumber(std::string_view text, uint64_t& value) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

std::string error(std::string_view text) { return "error " + std::string(text); }

// Applies one KEY=VALUE fault setting.
bool setFault(DeviceFaults& f, std::string_view setting) {
  if (setting == "clear") {
    f = DeviceFaults{};
    return true;
  }
  const size_t eq = setting.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view key = setting.substr(0, eq);
  const std::string_view value = setting.substr(eq + 1);
  // Must come before the number check, which would refuse the word "none".
  if (key == "stuck" && value == "none") {
    f.stuckAddress.reset();
    return true;
  }
  uint64_t n = 0;
  if (!parseNumber(value, n)) return false;
  if (key == "drop") f.dropReplies = int(n);
  else if (key == "corrupt") f.corruptReplies = int(n);
  else if (key == "delay") f.delay = std::chrono::milliseconds(n);
  else if (key == "noboot") f.neverBoot = n != 0;
  else if (key == "silent") f.silent = n != 0;
  else if (key == "stuck") f.stuckAddress = uint32_t(n);
  else if (key == "on") f.onlyCommand = uint8_t(n);
  else return false;
  return true;
}

}  // namespace

std::string SimControl::execute(std::string_view line) {
  const std::vector<std::string> w = words(line);
  if (w.empty()) return error("empty command");
  const std::string& command = w[0];

  if (command == "quit") {
    quit_ = true;
    return "ok";
  }
  if (command == "devices") {
    std::string out;
    int count = 0;
    bus_.forEachDevice([&](SimDevice& d) {
      ++count;
      out += formatMessage("\ndevice address=0x%02X kind=0x%02X area=%s listen=%d", d.config().address,
                           d.config().kind, d.inBoot() ? "boot" : "app", d.listenBaud());
    });
    return formatMessage("ok %d", count) + out;
  }
  // A "wire" line with any other argument falls through and ends in the address error below.
  if (command == "wire" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
    bus_.setWireTime(w[1] == "on");
    return "ok";
  }
  if (command == "stats") {
    const SimBus::Stats s = bus_.stats();
    return formatMessage("ok frames=%d replies=%d wire_ms=%d", s.frames, s.replies,
                         std::chrono::duration_cast<std::chrono::milliseconds>(s.wire).count());
  }

  uint64_t address = 0;
  if (w.size() < 2 || !parseNumber(w[1], address) || address > 0xFF) return error("unknown command or bad address");
  std::string out;
  bool done = false;
  if ((command == "flash" || command == "crc") && w.size() == 4) {
    uint64_t start = 0, length = 0;
    // The length cap, 67108864 bytes, bounds the buffer that flash() allocates for the answer.
    if (!parseNumber(w[2], start) || !parseNumber(w[3], length) || start > 0xFFFFFFFF || length > (64u << 20)) {
      return error("bad range");
    }
    done = bus_.withDevice(uint8_t(address), [&](SimDevice& d) {
      const Bytes bytes = d.flash(uint32_t(start), size_t(length));
      out = command == "flash" ? "ok " + hexCompact(bytes) : formatMessage("ok %04X", crc16Modbus(bytes));
    });
  } else if (command == "eeprom" && w.size() == 2) {
    done = bus_.withDevice(uint8_t(address), [&](SimDevice& d) { out = "ok " + hexCompact(d.eeprom()); });
  } else if (command == "fault" && w.size() >= 3) {
    done = bus_.withDevice(uint8_t(address), [&](SimDevice& d) {
      // Settings are applied left to right to a copy that is stored only when all were valid, so
      // "drop=2 explode=1" changes nothing and "clear drop=2" leaves just the drop.
      DeviceFaults changed = d.faults();
      for (size_t i = 2; i < w.size(); ++i) {
        if (!setFault(changed, w[i])) {
          // This leaves only the callback; the device was found, so execute() still returns this
          // text.
          out = error("bad fault: " + w[i]);
          return;
        }
      }
      d.faults() = changed;
      out = "ok";
    });
  } else {
    return error("unknown command: " + std::string(line));
  }
  if (!done) return error(formatMessage("no device at 0x%02X", address));
  return out;
}
