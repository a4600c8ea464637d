// rcu-sim: bus devices behind a pseudo-terminal and, optionally, behind an RCU host's UDP
// pass-through on loopback. Prints one ready line per way in ("bus /dev/pts/5",
// "link /tmp/rcu-sim-bus", "udp 127.0.0.1:3341"), then "ready"; takes control commands on
// standard input (sim_control.h) and ends on "quit", SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/bus_pty.h"
#include "sim/host_upgrade.h"
#include "sim/pass_through.h"
#include "sim/rcu_host_control.h"
#include "sim/rcu_host_server.h"
#include "sim/serial_host.h"
#include "sim/sim_bus.h"
#include "sim/sim_config.h"
#include "sim/sim_control.h"
#include "sim/udp_host.h"

namespace {

Result<UdpAddress> parseHostPort(const std::string& text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return fail("expected HOST:PORT: " + text);
  const auto ip = Ipv4Address::parse(text.substr(0, colon));
  int port = -1;
  try {
    port = std::stoi(text.substr(colon + 1));
  } catch (const std::exception&) {
  }
  if (!ip || port < 0 || port > 65535) return fail("expected HOST:PORT: " + text);
  return UdpAddress{*ip, uint16_t(port)};
}

constexpr uint8_t kSerialHostKind = 0x1A;

void say(const std::string& line) {
  std::cout << line << std::endl;  // flushed: a test waits for it
}

}  // namespace

int main(int argc, char** argv) {
  auto config = parseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!config) {
    std::cerr << "rcu-sim: " << config.error().message() << "\n" << kSimUsage;
    return 2;
  }

  // Signals are taken by sigwait below, never delivered to a thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SimBus bus;
  bus.setWireTime(config->wire);
  for (const DeviceConfig& d : config->devices) bus.add(d);

  auto pty = BusPty::open(bus, config->link);
  if (!pty) {
    std::cerr << "rcu-sim: " << pty.error().message() << "\n";
    return 1;
  }
  say("bus " + (*pty)->path());
  if (!config->link.empty()) say("link " + config->link);

  std::optional<UdpAddress> passThroughAt;
  if (!config->udp.empty()) {
    auto address = parseHostPort(config->udp);
    if (!address) {
      std::cerr << "rcu-sim: " << address.error().message() << "\n";
      return 2;
    }
    passThroughAt = *address;
  }

  PassThrough passThrough(&bus, nullptr);
  std::unique_ptr<SimHostServer> rcuHosts;
  if (!config->hosts.empty()) {
    auto started = SimHostServer::start(config->hosts, config->allowLan);
    if (!started) {
      std::cerr << "rcu-sim: " << started.error().message() << "\n";
      return 1;
    }
    rcuHosts = std::move(*started);
    say("hosts " + std::to_string(rcuHosts->hosts().size()));
  }

  // A pass-through address that one of the RCU hosts has is served by that host, as a real host
  // passes frames through and answers the search on one port; any other gets a host of its own.
  std::unique_ptr<UdpPassThroughHost> host;
  if (passThroughAt) {
    if (SimRCUHost* owner = rcuHosts ? rcuHosts->host(*passThroughAt) : nullptr) {
      owner->attachPassThrough(&passThrough);
    } else {
      auto started = UdpPassThroughHost::start(passThrough, *passThroughAt);
      if (!started) {
        std::cerr << "rcu-sim: " << started.error().message() << "\n";
        return 1;
      }
      host = std::move(*started);
      passThroughAt = host->address();
    }
    say("udp " + passThroughAt->text());
  }
  std::unique_ptr<SimUpgradeServer> upgrades;
  if (rcuHosts && config->tftpPort >= 0) {
    auto started = SimUpgradeServer::start(*rcuHosts, uint16_t(config->tftpPort));
    if (started) {
      upgrades = std::move(*started);
      say("tftp " + upgrades->tftpAddress(rcuHosts->hosts().front()->address().ip)->text());
    } else {
      say("# RCU host upgrades off: " + started.error().message());
    }
  }

  // The serial side of an RCU host: over the first network host's registers and outputs, or over
  // a host of its own when there is none.
  std::unique_ptr<SimRCUHost> serialHostState;
  std::unique_ptr<SimSerialHost> serialHost;
  if (config->serialHost) {
    SimRCUHost* state = rcuHosts ? rcuHosts->hosts().front().get() : nullptr;
    if (state == nullptr) {
      serialHostState = std::make_unique<SimRCUHost>(SimHostSpec{});
      state = serialHostState.get();
    }
    int baud = DeviceConfig{}.appBaud;
    for (const DeviceConfig& d : config->devices) {
      if (d.kind == kSerialHostKind && !d.inBoot) {
        baud = d.appBaud;
        break;
      }
    }
    serialHost = std::make_unique<SimSerialHost>(state->registers(), state->outputs(), baud);
    bus.attachSerialHost(serialHost.get());
    say("serial-host " + std::to_string(baud));
  }

  const std::string serial = config->link.empty() ? (*pty)->path() : config->link;
  if (!config->devices.empty()) {
    const DeviceConfig& first = config->devices.front();
    say("# serial tool: serial port " + serial + ", APP " + std::to_string(first.appBaud) + " baud, Boot " +
        std::to_string(first.bootBaud) + " baud");
  }
  if (passThroughAt) say("# serial tool over UDP: target " + passThroughAt->text() + ", pass-through channel 1");
  say("# control: devices | flash ADDR START LEN | crc ADDR START LEN | fault ADDR KEY=VALUE | wire on|off | stats | quit");
  if (rcuHosts) {
    say("# RCU hosts: hosts | host IP:PORT fault KEY=VALUE...|clear | host IP:PORT info BYTES | "
        "host IP:PORT upgrade KEY=VALUE...|clear | host IP:PORT state | host IP:PORT registers OFFSET... | "
        "host IP:PORT set OFFSET=VALUE...");
  }
  say("ready");

  SimControl control(bus);
  std::thread commands([&] {
    for (std::string line; std::getline(std::cin, line);) {
      if (line.empty()) continue;
      say(rcuHosts && isHostCommand(line) ? executeHostCommand(*rcuHosts, line) : control.execute(line));
      if (control.quit()) {
        ::kill(::getpid(), SIGTERM);
        return;
      }
    }
  });
  commands.detach();  // a read of standard input cannot be interrupted; the process ends anyway

  int received = 0;
  sigwait(&signals, &received);
  pty->reset();  // the line stops before the serial host goes
  bus.attachSerialHost(nullptr);
  upgrades.reset();
  rcuHosts.reset();
  host.reset();
  return 0;
}
