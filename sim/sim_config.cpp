/*
 * Builds the simulator's configuration from command-line arguments, JSON text and a built-in demo
 * set. parseArgs() walks the arguments from left to right over one SimConfig: single settings are
 * overwritten by later ones, while devices and hosts are appended. Device specs and JSON device
 * objects both go through setKey(), so they share key names, limits and messages. The first error
 * ends parsing and is returned in place of a configuration.
 */
#include "sim/sim_config.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "sim/option_text.h"
#include "sim/rcu_host_control.h"

namespace {

// Reads two digits per byte, so "2024" becomes 20 24. Empty text gives no bytes.
Result<Bytes> parseHex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("odd number of hex digits: " + std::string(text));
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t b = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
    // The end check catches a pair whose second character is no digit: "1g" parses as 1 but stops
    // one character early. A "0x" prefix fails the same way.
    if (ec != std::errc() || end != text.data() + i + 2) return fail("not hex: " + std::string(text));
    out.push_back(b);
  }
  return out;
}

// Sets one key of a device.
Status setKey(DeviceConfig& d, std::string_view key, std::string_view value) {
  // The keys with text values are handled and left before the number parsing below, which would
  // turn down values such as "boot".
  if (key == "area") {
    if (value != "boot" && value != "app") return fail("area must be boot or app");
    d.inBoot = value == "boot";
    return ok();
  }
  if (key == "name") {
    d.name = std::string(value);
    return ok();
  }
  if (key == "guid") {
    auto guid = parseHex(value);
    if (!guid) return fail(guid.error());
    d.guid = *guid;
    return ok();
  }
  auto n = parseNumber(value);
  if (!n) return fail(Error(std::string(key) + ": " + n.error().message()));
  const int64_t v = *n;
  // The limit is tested on the 64-bit value, before narrowing: uint8_t(256) would be stored as 0.
  auto byte = [&](uint8_t& field) -> Status {
    if (v > 0xFF) return fail(std::string(key) + " must fit a byte");
    field = uint8_t(v);
    return ok();
  };
  auto positive = [&](auto& field) -> Status {
    if (v < 1) return fail(std::string(key) + " must be at least 1");
    field = decltype(field)(v);
    return ok();
  };
  if (key == "address") return byte(d.address);
  if (key == "kind") return byte(d.kind);
  if (key == "boot") return byte(d.bootVersion);
  if (key == "app") return byte(d.appVersion);
  if (key == "bootbaud") return positive(d.bootBaud);
  if (key == "appbaud") return positive(d.appBaud);
  if (key == "maxdata") return positive(d.maxData);
  if (key == "maxblock") return positive(d.maxBlock);
  return fail("unknown device key: " + std::string(key));
}

// --host SPEC or --hosts N[@FIRST-IP].
Status addHosts(std::string_view arg, std::string_view value, SimConfig& config) {
  if (arg == "--host") {
    auto spec = parseHostSpec(value);
    if (!spec) return fail(spec.error());
    config.hosts.push_back(*spec);
    return ok();
  }
  const size_t at = value.find('@');
  auto count = parseNumber(value.substr(0, at));
  const auto first = at == std::string_view::npos ? Ipv4Address::loopback() : Ipv4Address::parse(value.substr(at + 1));
  // count is tested before it is dereferenced, and the upper bound keeps the cast to int below in
  // range.
  if (!count || *count < 1 || *count > 100000 || !first) return fail("--hosts N[@FIRST-IP]: " + std::string(value));
  for (SimHostSpec& h : hostBlock(*first, int(*count))) config.hosts.push_back(std::move(h));
  return ok();
}

}  // namespace

// Starts from the defaults of DeviceConfig, so keys left out of the spec keep them. On an error
// the partly filled device is dropped.
Result<DeviceConfig> parseDeviceSpec(std::string_view spec) {
  DeviceConfig d;
  Status s = forEachKeyValue(spec, [&](std::string_view key, std::string_view value) { return setKey(d, key, value); });
  if (!s) return fail(s.error());
  return d;
}

// Works on the caller's config in place: members that are absent or of another type leave their
// setting as it was ("wire": "yes" changes nothing), and devices are added to those already there.
// Entries of the device list are strict instead: a non-object or a bad key is an error. Devices
// read before the error stay in config, so a caller should discard it on failure, as parseArgs()
// does.
Status applyConfigJson(std::string_view text, SimConfig& config) {
  auto json = parseJson(text);
  if (!json) return fail(json.error());
  if (const Json* link = findMember(*json, "link"); link != nullptr && link->is_string()) {
    config.link = link->get<std::string>();
  }
  if (const Json* udp = findMember(*json, "udp"); udp != nullptr && udp->is_string()) {
    config.udp = udp->get<std::string>();
  }
  if (const Json* wire = findMember(*json, "wire"); wire != nullptr && wire->is_boolean()) {
    config.wire = wire->get<bool>();
  }
  if (const Json* devices = findMember(*json, "devices"); devices != nullptr && devices->is_array()) {
    for (const Json& item : *devices) {
      if (!item.is_object()) return fail("devices must hold objects");
      DeviceConfig d;
      for (const auto& [key, value] : item.items()) {
        // setKey() takes text, so other JSON values are written back out: the number 16 becomes
        // "16". Strings are taken directly because dump() would put quotes around them.
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        if (Status s = setKey(d, key, text); !s) return s;
      }
      config.devices.push_back(std::move(d));
    }
  }
  return ok();
}

SimConfig demoConfig() {
  SimConfig config;
  config.link = "/tmp/rcu-sim-bus";
  config.udp = "127.0.0.1:3341";
  // The three devices have different addresses, which matters because SimBus::withDevice() stops
  // at the first match. The second one starts in its boot area.
  config.devices.push_back(DeviceConfig{.address = 0x01, .kind = 0x1A, .guid = {0x20, 0x24, 0x01, 0x01, 0xA5, 0x5A},
                                        .name = "RCU", .bootVersion = 3, .appVersion = 12});
  config.devices.push_back(DeviceConfig{.address = 0x02, .kind = 0x1A, .guid = {0x20, 0x24, 0x01, 0x02, 0xA5, 0x5A},
                                        .name = "RCU", .bootVersion = 3, .appVersion = 0, .inBoot = true});
  config.devices.push_back(DeviceConfig{.address = 0x10, .kind = 0x1B, .guid = {0x20, 0x24, 0x02, 0x10, 0x00, 0x01},
                                        .name = "Dimmer", .bootVersion = 2, .appVersion = 5});
  // Five RCU hosts for the RCU workspace (search 127.0.0.1) on 3341–3345, the first of them the
  // pass-through host, with their upgrade side on the standard TFTP port.
  config.tftpPort = 69;
  config.serialHost = true;  // the RCU device at address 1 answers maintenance frames too
  config.hosts = hostBlock(Ipv4Address::loopback(), 5);
  return config;
}

Result<SimConfig> parseArgs(const std::vector<std::string>& args) {
  SimConfig config;
  std::vector<DeviceConfig> extra;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves i on to the value, so the loop does not read it as an option of its own. Call it once
    // per option; whatever comes next is taken, even text that begins with "--".
    auto value = [&]() -> Result<std::string> {
      if (i + 1 >= args.size()) return fail(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--demo") {
      // Copied setting by setting so that devices and hosts given earlier stay, as do wire and
      // allowLan. The other settings are overwritten: "--link X --demo" ends with the demo's link,
      // "--demo --link X" with X.
      const SimConfig demo = demoConfig();
      config.link = demo.link;
      config.udp = demo.udp;
      config.devices.insert(config.devices.end(), demo.devices.begin(), demo.devices.end());
      config.hosts.insert(config.hosts.end(), demo.hosts.begin(), demo.hosts.end());
      config.tftpPort = demo.tftpPort;
      config.serialHost = demo.serialHost;
    } else if (arg == "--serial-host") {
      config.serialHost = true;
    } else if (arg == "--wire") {
      config.wire = true;
    } else if (arg == "--allow-lan") {
      config.allowLan = true;
    } else if (arg == "--tftp-port") {
      auto v = value();
      if (!v) return fail(v.error());
      // "none" is carried as -1, which passes the upper limit below and is stored as the port.
      auto port = *v == "none" ? Result<int64_t>(-1) : parseNumber(*v);
      if (!port || *port > 0xFFFF) return fail("--tftp-port needs a port (0-65535) or none");
      config.tftpPort = int(*port);
    } else if (arg == "--host" || arg == "--hosts") {
      auto v = value();
      if (!v) return fail(v.error());
      if (Status s = addHosts(arg, *v, config); !s) return fail(s.error());
    } else if (arg == "--config" || arg == "--device" || arg == "--link" || arg == "--udp") {
      auto v = value();
      if (!v) return fail(v.error());
      if (arg == "--config") {
        std::ifstream in(*v, std::ios::binary);
        if (!in) return fail("cannot read " + *v);
        std::stringstream text;
        text << in.rdbuf();
        // Puts the file name in front of the message, since applyConfigJson() sees only the text.
        if (Status s = applyConfigJson(text.str(), config); !s) return fail(Error(*v + ": " + s.error().message()));
      } else if (arg == "--device") {
        auto d = parseDeviceSpec(*v);
        if (!d) return fail(d.error());
        config.devices.push_back(*d);
      } else if (arg == "--link") {
        config.link = *v;
      } else {
        config.udp = *v == "none" ? "" : *v;
      }
    } else {
      return fail("unknown argument: " + arg);
    }
  }
  // Checked after all arguments, because any of them may add devices or hosts. --serial-host or
  // --link alone is not enough, nor is a configuration file with an empty device list.
  if (config.devices.empty() && config.hosts.empty()) {
    return fail("no devices: give --demo, --config, --device, --host or --hosts");
  }
  return config;
}
