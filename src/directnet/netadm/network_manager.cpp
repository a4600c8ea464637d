#include "directnet/netadm/network_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/trim.h"
#include "directnet/netadm/system_tool.h"
#include "platform/process.h"

namespace {

// nmcli's exit codes for "NetworkManager is not running" and "no such device".
constexpr int kNmcliNotRunning = 8;
constexpr int kNmcliNotFound = 10;

// Device states: unmanaged, connecting from "prepare" on, connected.
constexpr int kStateUnmanaged = 10;
constexpr int kStatePrepare = 40;
constexpr int kStateActivated = 100;

// While a connectivity check fails (IPv4 connectivity "none", "portal" or "limited"),
// NetworkManager adds this to the metric of the device's default routes in the kernel.
constexpr int64_t kNoConnectivityPenalty = 20000;
constexpr int kConnectivityNone = 1;
constexpr int kConnectivityLimited = 3;

const std::string& nmcliProgram() {
  static const std::string path = systemProgram({"/usr/bin/nmcli", "/bin/nmcli"});
  return path;
}

Result<std::string> nmcli(const std::vector<std::string>& args) { return runSystemTool("nmcli", nmcliProgram(), args); }

// False when the system bus is a socket that does not exist: NetworkManager cannot run then.
bool systemBusPresent() {
  const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string address = set != nullptr ? set : "unix:path=/run/dbus/system_bus_socket";
  constexpr std::string_view kPath = "unix:path=";
  if (!address.starts_with(kPath)) return true;
  const std::string path = address.substr(kPath.size(), address.find_first_of(",;") - kPath.size());
  return ::access(path.c_str(), F_OK) == 0;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

bool isUuid(std::string_view text) {
  return text.size() == 36 && std::ranges::all_of(text, [](char c) { return c == '-' || std::isxdigit((unsigned char)c); });
}

// The UUID of the one profile available to a device that has none active (the device's
// AVAILABLE-CONNECTIONS entries are "uuid | name").
Result<std::string> onlyAvailableProfile(const std::string& dev, const std::map<std::string, std::string>& fields) {
  std::vector<std::string> available;
  for (const std::string& entry : nmcliNumbered(fields, "CONNECTIONS.AVAILABLE-CONNECTIONS")) {
    if (std::string uuid = entry.substr(0, entry.find(' ')); isUuid(uuid)) available.push_back(uuid);
  }
  if (available.empty()) {
    return fail(formatMessage("网卡 %s 由 NetworkManager 管理，但没有可用的连接配置；请接好网线后重试", dev));
  }
  if (available.size() > 1) {
    return fail(formatMessage(
        "网卡 %s 由 NetworkManager 管理且有多个可用的连接配置；请先在 NetworkManager 中连接要使用的配置后重试", dev));
  }
  return available[0];
}

}  // namespace

Result<std::optional<NetworkManagerDevice>> NetworkManagerDevice::find(const std::string& dev, const std::string& mac) {
  if (::access(nmcliProgram().c_str(), X_OK) != 0 || !systemBusPresent()) return std::nullopt;
  auto ran = runProcess({nmcliProgram(), "--terse", "--escape", "no", "-f",
                         "GENERAL.STATE,GENERAL.HWADDR,GENERAL.IP4-CONNECTIVITY,GENERAL.CON-UUID,IP4.DNS,"
                         "CONNECTIONS.AVAILABLE-CONNECTIONS",
                         "device", "show", dev});
  if (!ran) return fail(formatMessage("网卡设置失败：nmcli device show %s：%s", dev, ran.error().message()));
  if (ran->exitCode == kNmcliNotRunning || ran->exitCode == kNmcliNotFound) return std::nullopt;
  if (ran->exitCode != 0) {
    const std::string said(trimSpace(ran->err));
    return fail(formatMessage("网卡设置失败：nmcli device show %s：%s", dev, said.empty() ? ran->status : said));
  }
  const auto fields = nmcliFields(ran->out);
  auto field = [&](const char* name) {
    auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  };
  NetworkManagerDevice device;
  device.dev_ = dev;
  device.state_ = std::atoi(field("GENERAL.STATE").c_str());
  const int connectivity = std::atoi(field("GENERAL.IP4-CONNECTIVITY").c_str());
  device.penalized_ = connectivity >= kConnectivityNone && connectivity <= kConnectivityLimited;
  // A device of that name in another network namespace is not this interface.
  if (device.state_ == kStateUnmanaged || lower(field("GENERAL.HWADDR")) != lower(mac)) return std::nullopt;
  device.dns_ = nmcliNumbered(fields, "IP4.DNS");
  device.activeUuid_ = field("GENERAL.CON-UUID");
  auto profileUuid = device.activeUuid_.empty() ? onlyAvailableProfile(dev, fields) : device.activeUuid_;
  if (!profileUuid) return fail(profileUuid.error());
  if (!isUuid(*profileUuid)) return fail(formatMessage("NetworkManager 配置无法识别：%s", *profileUuid));
  device.profileUuid_ = *profileUuid;
  auto shown = nmcli({"--terse", "--escape", "no", "-f", kNmProfileFields, "connection", "show", "uuid", device.profileUuid_});
  if (!shown) return fail(shown.error());
  auto profile = parseNmProfile(nmcliFields(*shown));
  if (!profile) return fail(profile.error());
  device.profile_ = std::move(*profile);
  return device;
}

bool NetworkManagerDevice::activated() const { return state_ == kStateActivated && !activeUuid_.empty(); }

bool NetworkManagerDevice::activeOnDevice() const {
  return activeUuid_ == profileUuid_ && state_ >= kStatePrepare && state_ <= kStateActivated;
}

DirectSnapshot NetworkManagerDevice::snapshot(DirectSnapshot kernel) const {
  DirectSnapshot s = std::move(kernel);
  s.ActiveOnly = false;
  s.DHCP = profile_.method == "auto";
  // The profile's default routes with the profile's metrics, the others with the metric they
  // were given (NetworkManager raises the kernel's while a connectivity check fails). Under DHCP
  // what comes back is DHCP with the profile's own routes, not the lease's gateway.
  std::vector<DirectGateway> gateways = profile_.defaultRoutes();
  if (activated()) {
    for (DirectAddress& a : s.Addresses) {
      a.Persistent = std::ranges::any_of(profile_.addresses, [&](const DirectAddress& p) {
        return p.Address == a.Address && p.Prefix == a.Prefix;
      });
    }
    if (!s.DHCP) {
      const size_t fromProfile = gateways.size();
      for (const DirectGateway& g : s.Gateways) {
        auto known = [&](const DirectGateway& p) { return p.Gateway == g.Gateway; };
        if (std::any_of(gateways.begin(), gateways.begin() + fromProfile, known)) continue;
        gateways.push_back(g);
        if (penalized_ && g.Metric >= kNoConnectivityPenalty) gateways.back().Metric -= kNoConnectivityPenalty;
      }
    }
  } else {
    s.Addresses = profile_.addresses;
  }
  s.Gateways = std::move(gateways);
  s.DNSAuto = profile_.dns.empty();
  s.DNS = s.DNSAuto ? dns_ : profile_.dns;
  return s;
}

Status NetworkManagerDevice::apply(const DirectSnapshot& target) const {
  const bool activeOnly = std::ranges::any_of(target.Addresses, [](const auto& a) { return !a.Persistent; }) ||
                          std::ranges::any_of(target.Gateways, [](const auto& g) { return !g.Persistent; });
  if (activeOnly && !activeOnDevice()) {
    return fail(formatMessage("网卡 %s 未连接，无法设置只在当前有效的地址或网关；请接好网线后重试", dev_));
  }
  std::vector<std::string> modify = {"connection", "modify", "uuid", profileUuid_};
  for (auto& [name, value] : nmIPv4Settings(target, true, profile_)) modify.insert(modify.end(), {name, value});
  if (auto r = nmcli(modify); !r) return fail(r.error());
  // Reapplied in place while the profile is active (also while it waits for DHCP); otherwise
  // activated without waiting for an address that may never come (no DHCP server on the cable).
  auto applied = activeOnDevice() ? nmcli({"device", "reapply", dev_})
                                  : nmcli({"--wait", "0", "connection", "up", "uuid", profileUuid_, "ifname", dev_});
  if (!applied) return fail(applied.error());
  if (!activeOnly) return ok();
  std::vector<std::string> onDevice = {"device", "modify", dev_};
  for (auto& [name, value] : nmIPv4Settings(target, false, profile_)) onDevice.insert(onDevice.end(), {name, value});
  if (auto r = nmcli(onDevice); !r) return fail(r.error());
  return ok();
}
