// The control channel's view of a simulated host's registers and outputs.
#include <fmt/format.h>

#include "sim/option_text.h"
#include "sim/rcu_host_control.h"

namespace {

std::string state(SimRCUHost& host) {
  return "ok\n" + host.outputs().stateText() + "\nnetwork restarts=" + std::to_string(host.registers().restarts());
}

// Gives all the words or an error alone: the first bad offset drops what was gathered. Each word
// is read under its own lock, so a write from the serving thread may fall between two of them.
std::string readWords(SimRCUHost& host, const std::vector<std::string_view>& offsets) {
  std::string out = "ok";
  for (std::string_view text : offsets) {
    auto offset = parseNumber(text);
    if (!offset || *offset > SimRegisterMap::kLastWord) return "error offset 0–0xFFC: " + std::string(text);
    out += fmt::format(" 0x{:04X}=0x{:08X}", *offset, host.registers().word(uint32_t(*offset)));
  }
  return out;
}

// Stores through setWord, past the refusals a write request meets, so the UUID can be set here.
// Settings take effect from left to right: "0x120=7 0x1000=1" leaves 7 at 0x120 and answers with
// an error.
std::string setWords(SimRCUHost& host, const std::vector<std::string_view>& settings) {
  for (std::string_view setting : settings) {
    const size_t eq = setting.find('=');
    auto offset = parseNumber(setting.substr(0, eq));
    // Without '=', eq + 1 would wrap to 0 and the whole text would pass as its own value.
    auto value = parseNumber(eq == std::string_view::npos ? std::string_view() : setting.substr(eq + 1));
    if (!offset || !value || *offset > SimRegisterMap::kLastWord || *value > UINT32_MAX) {
      return "error expected OFFSET=VALUE (offset 0–0xFFC, 32-bit value): " + std::string(setting);
    }
    host.registers().setWord(uint32_t(*offset), uint32_t(*value));
  }
  return "ok";
}

}  // namespace

// nullopt means the word is none of the three; a known word with wrong operands, such as "state
// 1", gets the usage line.
std::optional<std::string> executeMaintenanceCommand(SimRCUHost& host, const std::vector<std::string_view>& args) {
  if (args.empty() || (args[0] != "state" && args[0] != "registers" && args[0] != "set")) return std::nullopt;
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (args[0] == "state" && rest.empty()) return state(host);
  if (args[0] == "registers" && !rest.empty()) return readWords(host, rest);
  if (args[0] == "set" && !rest.empty()) return setWords(host, rest);
  return "error usage: host ADDRESS:PORT state | registers OFFSET… | set OFFSET=VALUE…";
}
