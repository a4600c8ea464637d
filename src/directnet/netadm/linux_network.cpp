#include "directnet/netadm/linux_network.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "base/trim.h"
#include "directnet/direct_run.h"
#include "directnet/netadm/adapter_id.h"
#include "directnet/netadm/network_manager.h"
#include "directnet/netadm/resolv_conf.h"
#include "directnet/netadm/system_tool.h"
#include "platform/files.h"
#include "platform/ipv4.h"
#include "platform/process.h"

struct LinuxNetwork::Interface {
  std::string name;
  std::string id;
  std::string mac;    // the current MAC address
  std::string kind;   // linkinfo kind: "" for hardware, "veth", "dummy", …
  std::string status;
  std::string description;
};

namespace {

const std::string& ipProgram() {
  static const std::string path = systemProgram({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
  return path;
}

Result<std::string> ip(const std::vector<std::string>& args) { return runSystemTool("ip", ipProgram(), args); }

Result<Json> ipJson(std::vector<std::string> args) {
  args.insert(args.begin(), "-j");
  auto out = ip(std::move(args));
  if (!out) return fail(out.error());
  if (trimSpace(*out).empty()) return Json::array();
  return parseJson(*out);
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

bool pathExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// True inside a namespace made by `ip netns add` (named in /run/netns) that is not the one of
// PID 1, the machine's own (where PID 1's is unreadable, being named is what counts).
bool inNamedNetworkNamespace() {
  struct stat own;
  if (::stat("/proc/self/ns/net", &own) != 0) return false;
  if (struct stat machine; ::stat("/proc/1/ns/net", &machine) == 0 && machine.st_ino == own.st_ino &&
                           machine.st_dev == own.st_dev) {
    return false;
  }
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
    struct stat named;
    if (::stat(entry.path().c_str(), &named) == 0 && named.st_ino == own.st_ino && named.st_dev == own.st_dev) {
      return true;
    }
  }
  return false;
}

// True when `path` is a mount point of its own (a bind mount over the file).
bool isMountPoint(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // Fields: ID, parent ID, major:minor, root, mount point, …
    size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
    if (at == std::string::npos) continue;
    const size_t end = line.find(' ', at + 1);
    if (line.substr(at + 1, end - at - 1) == path) return true;
  }
  return false;
}

bool hasFlag(const Json& link, std::string_view flag) {
  if (const Json* flags = findMember(link, "flags"); flags != nullptr && flags->is_array()) {
    for (const Json& f : *flags) {
      if (f.is_string() && f.get<std::string>() == flag) return true;
    }
  }
  return false;
}

std::string text(const Json& object, std::string_view name) {
  const Json* member = findMember(object, name);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// The dotted address and prefix length of an "a.b.c.d/n" or bare "a.b.c.d" argument, checked.
Status checkSnapshot(const DirectSnapshot& s) {
  auto bad = [](const std::string& what) { return fail("网卡配置无效：" + what); };
  for (const DirectAddress& a : s.Addresses) {
    if (!Ipv4Address::parse(a.Address) || a.Prefix < 1 || a.Prefix > 32) return bad(a.Address);
    if (a.SkipAsSource) return bad(a.Address + "（Linux 不支持 SkipAsSource）");
  }
  for (const DirectGateway& g : s.Gateways) {
    if (!Ipv4Address::parse(g.Gateway) || g.Metric < 0 || g.Metric > std::numeric_limits<uint32_t>::max()) {
      return bad(g.Gateway);
    }
  }
  for (const std::string& server : s.DNS) {
    if (!Ipv4Address::parse(server)) return bad(server);
  }
  return ok();
}

}  // namespace

Result<std::vector<LinuxNetwork::Interface>> LinuxNetwork::interfaces() {
  auto links = ipJson({"-d", "link", "show"});
  if (!links) return fail(links.error());
  std::vector<Interface> found;
  if (!links->is_array()) return found;
  for (const Json& link : *links) {
    Interface iface;
    iface.name = text(link, "ifname");
    if (const Json* info = findMember(link, "linkinfo"); info != nullptr && info->is_object()) {
      iface.kind = text(*info, "info_kind");
    }
    if (text(link, "link_type") != "ether" || iface.name.empty()) continue;
    const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / iface.name;
    const bool hardware = iface.kind.empty() && pathExists(sys / "device") && !pathExists(sys / "wireless") &&
                          !pathExists(sys / "phy80211");
    const bool standIn = options_.testInterfaces && (iface.kind == "veth" || iface.kind == "dummy");
    if (!hardware && !standIn) continue;
    // The permanent address is listed apart only when the current one differs from it.
    iface.mac = text(link, "address");
    std::string permanent = text(link, "permaddr");
    auto id = adapterIDFromMac(permanent.empty() ? iface.mac : permanent);
    if (!id) continue;
    iface.id = *id;
    iface.status = !hasFlag(link, "UP") ? "Disabled" : hasFlag(link, "LOWER_UP") ? "Up" : "Disconnected";
    std::error_code ignored;
    auto driver = std::filesystem::read_symlink(sys / "device" / "driver", ignored).filename().string();
    iface.description = !driver.empty() ? driver : iface.kind;
    found.push_back(std::move(iface));
  }
  return found;
}

Result<LinuxNetwork::Interface> LinuxNetwork::find(const std::string& id) {
  auto all = interfaces();
  if (!all) return fail(all.error());
  std::vector<Interface> matching;
  for (Interface& iface : *all) {
    if (iface.id == lower(id)) matching.push_back(std::move(iface));
  }
  if (matching.size() != 1) return fail(kDirectNoAdapter);
  if (!matching[0].kind.empty() && !inNamedNetworkNamespace()) {
    return fail("测试网卡只能在测试网络命名空间中使用");
  }
  return std::move(matching[0]);
}

Result<std::vector<DirectAdapter>> LinuxNetwork::adapters() {
  auto all = interfaces();
  if (!all) return fail(all.error());
  auto addresses = ipJson({"-4", "addr", "show"});
  if (!addresses) return fail(addresses.error());
  std::vector<DirectAdapter> list;
  for (const Interface& iface : *all) {
    DirectAdapter adapter{.ID = iface.id, .Name = iface.name, .Description = iface.description,
                          .Status = iface.status, .IPs = {}};
    for (const Json& link : *addresses) {
      if (text(link, "ifname") != iface.name) continue;
      if (const Json* infos = findMember(link, "addr_info"); infos != nullptr && infos->is_array()) {
        for (const Json& info : *infos) adapter.IPs.push_back(text(info, "local"));
      }
    }
    list.push_back(std::move(adapter));
  }
  return list;
}

Result<DirectSnapshot> LinuxNetwork::snapshot(const std::string& id) {
  auto iface = find(id);
  if (!iface) return fail(iface.error());
  return snapshotOf(*iface);
}

Result<DirectSnapshot> LinuxNetwork::snapshotOf(const Interface& iface) {
  auto kernel = kernelSnapshot(iface);
  if (!kernel) return fail(kernel.error());
  auto managed = NetworkManagerDevice::find(iface.name, iface.mac);
  if (!managed) return fail(managed.error());
  if (*managed) return (*managed)->snapshot(std::move(*kernel));
  DirectSnapshot& s = *kernel;
  // The resolver configuration is the system's; its servers count as the adapter's static ones
  // only when the file is a plain one that no service generates.
  auto resolv = readFile(options_.resolvConf);
  const std::string resolvText = resolv ? *resolv : std::string();
  s.DNS = resolvNameServers(resolvText);
  std::error_code ignored;
  const bool plainFile = !std::filesystem::is_symlink(options_.resolvConf, ignored) && !resolvGenerated(resolvText);
  s.DNSAuto = !plainFile || s.DNS.empty();
  return std::move(s);
}

Result<DirectSnapshot> LinuxNetwork::kernelSnapshot(const Interface& iface) {
  DirectSnapshot s;
  s.AdapterID = iface.id;
  s.Name = iface.name;
  s.ActiveOnly = true;
  auto links = ipJson({"-4", "addr", "show", "dev", iface.name});
  if (!links) return fail(links.error());
  for (const Json& link : *links) {
    const Json* infos = findMember(link, "addr_info");
    if (infos == nullptr || !infos->is_array()) continue;
    for (const Json& info : *infos) {
      // An address with a lifetime came from a DHCP lease; the rest were set by hand.
      const Json* dynamic = findMember(info, "dynamic");
      if (dynamic != nullptr && dynamic->is_boolean() && dynamic->get<bool>()) {
        s.DHCP = true;
        continue;
      }
      const Json* prefix = findMember(info, "prefixlen");
      s.Addresses.push_back({.Address = text(info, "local"),
                             .Prefix = prefix != nullptr && prefix->is_number_integer() ? prefix->get<int64_t>() : 0,
                             .SkipAsSource = false,
                             .Persistent = false});
    }
  }
  auto routes = ipJson({"-4", "route", "show", "table", "main", "exact", "0.0.0.0/0", "dev", iface.name});
  if (!routes) return fail(routes.error());
  for (const Json& route : *routes) {
    // Under DHCP the lease's own gateway comes back with DHCP; only routes set by hand count.
    if (s.DHCP && text(route, "protocol") == "dhcp") continue;
    std::string gateway = text(route, "gateway");
    const Json* metric = findMember(route, "metric");
    s.Gateways.push_back({.Gateway = gateway.empty() ? "0.0.0.0" : gateway,
                          .Metric = metric != nullptr && metric->is_number_integer() ? metric->get<int64_t>() : 0,
                          .Persistent = false});
  }
  return s;
}

Status LinuxNetwork::apply(const DirectSnapshot& target) {
  auto found = find(target.AdapterID);
  if (!found) return fail(found.error());
  if (Status checked = checkSnapshot(target); !checked) return checked;
  auto managed = NetworkManagerDevice::find(found->name, found->mac);
  if (!managed) return fail(managed.error());
  if (*managed) {
    if (Status applied = (*managed)->apply(target); !applied) return applied;
    return settle(*found, target);
  }
  auto current = kernelSnapshot(*found);
  if (!current) return fail(current.error());
  const std::string& dev = found->name;

  // DHCP off: the lease's addresses go (a DHCP client still running may bring them back at its
  // next renewal; this system has no DHCP switch of its own).
  if (current->DHCP) {
    if (auto r = ip({"-4", "addr", "flush", "dev", dev, "dynamic"}); !r) return fail(r.error());
  }
  if (auto r = ip({"-4", "route", "flush", "table", "main", "exact", "0.0.0.0/0", "dev", dev}); !r) {
    return fail(r.error());
  }
  if (auto r = ip({"-4", "addr", "flush", "dev", dev, "permanent"}); !r) return fail(r.error());
  for (const DirectAddress& a : target.Addresses) {
    if (auto r = ip({"-4", "addr", "add", a.Address + "/" + std::to_string(a.Prefix), "dev", dev}); !r) {
      return fail(r.error());
    }
  }
  if (target.DHCP) {
    const std::string dhclient = systemProgram({"/usr/sbin/dhclient", "/sbin/dhclient"});
    if (::access(dhclient.c_str(), X_OK) != 0) return fail("未找到 DHCP 客户端（dhclient），无法重新启用 DHCP");
    auto ran = runProcess({dhclient, "-4", "-1", dev});
    if (!ran) return fail(ran.error());
    if (ran->exitCode != 0) return fail("启用 DHCP 失败：" + std::string(trimSpace(ran->err)));
  }
  for (const DirectGateway& g : target.Gateways) {
    std::vector<std::string> args = {"-4", "route", "add", "default"};
    if (g.Gateway != "0.0.0.0") args.insert(args.end(), {"via", g.Gateway});
    args.insert(args.end(), {"dev", dev, "metric", std::to_string(g.Metric)});
    if (auto r = ip(args); !r) return fail(r.error());
  }
  return applyDns(target);
}

Status LinuxNetwork::applyDns(const DirectSnapshot& target) {
  auto resolv = readFile(options_.resolvConf);
  if (!resolv && !resolv.error().is(ErrorCode::NotFound)) return fail(resolv.error());
  const std::string current = resolv ? *resolv : std::string();
  std::error_code ignored;
  const bool plainFile = !std::filesystem::is_symlink(options_.resolvConf, ignored) && !resolvGenerated(current);
  const std::vector<std::string> wanted = target.DNSAuto ? std::vector<std::string>{} : target.DNS;
  if (!plainFile) {
    // Automatic DNS is what a generated file gives already; static servers would be lost there.
    if (target.DNSAuto) return ok();
    return fail("系统 DNS 由其他服务管理（" + options_.resolvConf + "），无法设置静态 DNS 服务器");
  }
  if (resolvNameServers(current) == wanted) return ok();
  if (options_.testInterfaces && !isMountPoint(options_.resolvConf)) {
    return fail("测试中只能修改测试网络命名空间的 " + options_.resolvConf);
  }
  // Written in place: in a network namespace the file is a bind mount, which a rename would
  // not replace.
  return writeFile(options_.resolvConf, resolvWithNameServers(current, wanted));
}

Status LinuxNetwork::settle(const Interface& iface, const DirectSnapshot& target) {
  // NetworkManager applies a change in its own time (an activation, a reapplied profile); the
  // read-back that follows must see the result, so wait a bounded while for it to show.
  constexpr auto kPatience = std::chrono::seconds(10);
  constexpr auto kPoll = std::chrono::milliseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    auto now = snapshotOf(iface);
    if (!now) return fail(now.error());
    if (directEquivalent(*now, target)) return ok();
    std::this_thread::sleep_for(kPoll);
  }
  return ok();  // what differs is the read-back comparison's to report
}
