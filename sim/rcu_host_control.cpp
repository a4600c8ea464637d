/*
 * Runs one-line text commands against the simulated hosts and builds the textual answer. A line is
 * split into words that point into it, the second word selects the host, and the remaining words
 * go to the fault, memory, upgrade, maintenance or info handling in that order. Nothing is kept
 * here between commands: faults and specs are read from the host, changed as a copy and stored
 * back. A separate helper generates the specs for a whole block of hosts.
 */
#include "sim/rcu_host_control.h"

#include <charconv>
#include <sstream>
#include <vector>

#include "link/rcu_commands.h"
#include "sim/host_upgrade.h"

namespace {

constexpr int kHostsPerAddress = 5;

// The words are views into `line`, so its text must outlive them. Runs of spaces count as one
// separator.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const size_t end = line.find(' ');
    out.push_back(line.substr(0, end));
    // A last word without a following space has no `end`, and remove_prefix must not go beyond the
    // size.
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return out;
}

bool number(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  // The whole text must be digits, so "12x" and an empty text fail. "-5" parses but is refused,
  // though `out` has been overwritten by then.
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

bool byte(std::string_view text, uint8_t& out) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // A value above 255 is refused as out of range instead of wrapping. "0x10" gives 16, while "010"
  // is read as decimal 10.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

SimRCUHost* findHost(SimHostServer& server, std::string_view text) {
  const size_t colon = text.rfind(':');
  // A malformed address returns null just like an unknown host, so the caller answers both with
  // the same error.
  if (colon == std::string_view::npos) return nullptr;
  auto ip = Ipv4Address::parse(text.substr(0, colon));
  int port = 0;
  if (!ip || !number(text.substr(colon + 1), port) || port > 0xFFFF) return nullptr;
  return server.host(UdpAddress{*ip, uint16_t(port)});
}

std::string applyFaults(SimRCUHost& host, const std::vector<std::string_view>& args) {
  // "clear" counts only as the sole argument; beside others it fails as lacking "=".
  if (args.size() == 1 && args[0] == "clear") {
    host.setFaults({});
    return "ok";
  }
  // Starts from the current faults so that keys not named keep their values. They are stored after
  // the loop, so one bad argument leaves the host unchanged.
  SimHostFaults f = host.faults();
  for (std::string_view arg : args) {
    const size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return "error expected KEY=VALUE: " + std::string(arg);
    const std::string_view key = arg.substr(0, eq);
    const std::string_view value = arg.substr(eq + 1);
    int n = 0;
    // Handled before the number check, which would refuse its TYPE:ADDRESS value. Each use adds a
    // device; "clear" empties the set.
    if (key == "nodetail") {
      const size_t colon = value.find(':');
      std::pair<uint8_t, uint8_t> device;
      if (colon == std::string_view::npos || !byte(value.substr(0, colon), device.first) ||
          !byte(value.substr(colon + 1), device.second)) {
        return "error nodetail=TYPE:ADDRESS";
      }
      f.noDetail.insert(device);
    } else if (!number(value, n)) {
      return "error not a number: " + std::string(value);
    } else if (key == "silent") {
      f.silent = n != 0;
    } else if (key == "delay") {
      f.delay = std::chrono::milliseconds(n);
    } else if (key == "otherhead") {
      f.otherHead = n != 0;
    } else if (key == "wrongpage") {
      f.wrongPage = n != 0;
    } else if (key == "refusewrites") {
      f.registers.refuseWrites = n != 0;
    } else if (key == "corruptreadback") {
      f.registers.corruptReadBack = n != 0;
    } else if (key == "reorder") {
      f.registers.reorderReply = n != 0;
    } else if (key == "wrongcount") {
      f.registers.wrongCount = n != 0;
    } else if (key == "refusemusic") {
      f.refuseMusic = n != 0;
    } else if (key == "silentafterrestart") {
      f.silentAfterRestart = n != 0;
    } else {
      return "error unknown fault: " + std::string(key);
    }
  }
  host.setFaults(f);
  return "ok";
}

}  // namespace

bool isHostCommand(std::string_view line) {
  const auto w = words(line);
  // Looks at the first word only, so a malformed host command is still claimed and gets its usage
  // answer from executeHostCommand().
  return !w.empty() && (w[0] == "host" || w[0] == "hosts");
}

std::string executeHostCommand(SimHostServer& server, std::string_view line) {
  const auto w = words(line);
  if (w.size() == 1 && w[0] == "hosts") {
    std::ostringstream out;
    out << "ok " << server.hosts().size();
    for (const auto& h : server.hosts()) {
      out << "\nhost " << h->address().text() << " searches=" << h->received(rcucmd::kSearch)
          << " requests=" << h->received(rcucmd::kDevices);
    }
    return out.str();
  }
  if (w.size() < 3 || w[0] != "host") return "error usage: host ADDRESS:PORT fault KEY=VALUE…|clear";
  SimRCUHost* host = findHost(server, w[1]);
  if (host == nullptr) return "error no host at " + std::string(w[1]);
  if (w[2] == "fault") return applyFaults(*host, std::vector<std::string_view>(w.begin() + 3, w.end()));
  // Gets the words from the third on, command name included, and returns empty when the command is
  // not its own, which lets the checks below have their turn.
  if (auto answer = executeMemoryCommand(host->memory(), std::vector<std::string_view>(w.begin() + 2, w.end()))) {
    return *answer;
  }
  if (w[2] == "upgrade") return applyUpgradeCommand(host->upgrade(), std::vector<std::string_view>(w.begin() + 3, w.end()));
  if (auto answer = executeMaintenanceCommand(*host, std::vector<std::string_view>(w.begin() + 2, w.end()))) {
    return *answer;
  }
  int bytes = 0;
  if (w[2] == "info" && w.size() == 4 && number(w[3], bytes) && bytes <= int(kInfoBlockBytes)) {
    // Changes the size in a copy of the whole spec, so that the host's other properties stay as
    // they are.
    SimHostSpec spec = host->spec();
    spec.infoBytes = size_t(bytes);
    host->setSpec(spec);
    return "ok";
  }
  return "error usage: host ADDRESS:PORT fault KEY=VALUE…|clear, upgrade KEY=VALUE…|clear, info BYTES (0–449), "
         "log KEY=VALUE…, sram KEY=VALUE…, readfault ADDRESS KIND [TIMES]|clear, state, registers OFFSET…, "
         "or set OFFSET=VALUE…";
}

std::vector<SimHostSpec> hostBlock(Ipv4Address first, int count) {
  std::vector<SimHostSpec> hosts;
  for (int i = 0; i < count; ++i) {
    SimHostSpec h;
    // Host 7 lands on the second address (7 / 5 = 1) at port 3341 + 2 = 3343.
    h.address = UdpAddress{Ipv4Address::fromValue(first.value() + uint32_t(i / kHostsPerAddress)),
                           uint16_t(3341 + i % kHostsPerAddress)};
    // Five hosts per address is an odd number, so the same port on the next address has the other
    // head: host 0 is AA55, host 5 is AA56.
    h.head = i % 2 == 0 ? kHeadAA55 : kHeadAA56;
    // The last three bytes hold the index, high byte first: host 300 ends in 00:01:2C. The first
    // byte 0x02 marks a locally administered address.
    h.mac = MacAddress{0x02, 0x52, 0x43, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
    h.room = uint32_t(101 + i);
    // Each host gets the same list: types 1 to 12 on addresses 0x10 to 0x1B.
    for (uint8_t d = 0; d < 12; ++d) h.devices.emplace_back(uint8_t(1 + d), uint8_t(0x10 + d));
    hosts.push_back(std::move(h));
  }
  return hosts;
}
