/*
 * Turns the command line into a filled CliOptions, or into an exit code when there is nothing to
 * run. parseCli first checks the command word against kCommands, then has defineCommands build the
 * CLI11 parser, whose options write straight into the caller's CliOptions. Validators judge one
 * value at a time during the parse; checkCombination afterwards judges options that depend on each
 * other. Many commands bind the same CliOptions fields, which works because one run accepts a
 * single command. Mistakes end as one line on the error stream and kExitUsage.
 */
#include "cli/commands.h"

#include <CLI/CLI.hpp>

#include <array>
#include <filesystem>

#include "bootloader/firmware_image.h"
#include "link/link.h"
#include "platform/ipv4.h"
#include "rcunet/rcu_types.h"

namespace {

// The summary appears both in the general command list and as the description in the command's own
// help.
struct CommandInfo {
  const char* name;
  const char* summary;
};

// The order of the rows is fixed: defineCommands picks them by index, so a row inserted in the
// middle would give the later commands a wrong name or summary. isCliCommand accepts exactly these
// names, so a new command needs a row here as well as its definition there.
constexpr std::array kCommands{
    CommandInfo{"ports", "list the serial ports as the page lists them"},
    CommandInfo{"search", "search the bus for devices (serial port or UDP pass-through)"},
    CommandInfo{"burn", "upgrade bus devices with a firmware file (several addresses, or a group)"},
    CommandInfo{"hosts", "list the RCU hosts that answer a search on the network"},
    CommandInfo{"read-log", "read an RCU host's log, save it to the history, optionally export it"},
    CommandInfo{"read-sram", "read an area of an RCU host's SRAM and save it to the history"},
    CommandInfo{"upgrade-host", "upgrade an RCU host's application firmware by TFTP"},
    CommandInfo{"config-host", "download a configuration file to an RCU host by TFTP"},
    CommandInfo{"registers", "read or write an RCU host's registers"},
    CommandInfo{"fields", "list, read or write an RCU host's named register fields"},
};

// A hexadecimal field of `bits` bits, as the page reads its HEX fields ("0x" optional).
CLI::Validator hexField(int bits, const std::string& label) {
  // For CLI11 an empty text means the value is accepted, and anything else is the error shown to
  // the user. The label is captured by value because the validator is kept by the option and runs
  // long after this function has returned.
  return CLI::Validator(
      [bits, label](std::string& text) -> std::string {
        if (number(text, bits)) return {};
        return label + "须为十六进制（最多 " + std::to_string(bits) + " 位）：" + text;
      },
      "HEX", "");
}

// Only a regular file passes, so a folder is refused too. The error_code overload makes an
// unreadable path count as missing instead of throwing out of the parse.
CLI::Validator existingFile() {
  return CLI::Validator(
      [](std::string& path) -> std::string {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) return {};
        return "文件不存在：" + path;
      },
      "FILE", "");
}

CLI::Validator ipv4(const std::string& label) {
  return CLI::Validator(
      [label](std::string& text) -> std::string {
        if (Ipv4Address::parse(text)) return {};
        return label + "须为 IPv4 地址：" + text;
      },
      "IP", "");
}

// The UDP pass-through host: "HOST" or "HOST:PORT".
CLI::Validator udpHost() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Without a colon, find gives npos and substr takes the whole text as the host.
        const size_t colon = text.find(':');
        bool good = bool(Ipv4Address::parse(text.substr(0, colon)));
        if (good && colon != std::string::npos) {
          const std::string port = text.substr(colon + 1);
          // The length and digit tests must precede stoi, which throws on an empty or oversized
          // number. At most five digits reach it: "70000" converts and then fails the 65535 limit,
          // while "HOST:" fails on its empty port.
          good = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoi(port) >= 1 && std::stoi(port) <= 65535;
        }
        return good ? std::string() : std::string(kInvalidUdpAddress) + "：" + text;
      },
      "HOST[:PORT]", "");
}

// Accepts both forms without noting which one was given; parseCli parses the text again to decide
// whether the host can also serve as the search target.
CLI::Validator hostID() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (Ipv4Address::parse(text) || parseMacText(text)) return {};
        return "主机须为 IPv4 地址或 MAC 地址（00:1A:2B:3C:4D:5E）：" + text;
      },
      "IP|MAC", "");
}

// Every command takes these (after its name).
void addProgramOptions(CLI::App& app, CliOptions& o) {
  // Called for each top-level command rather than for the app, which is why these options are
  // written after the command's name.
  app.add_option("--program-dir", o.programDir,
                 "folder of settings, profiles, journals and read-outs (default: the program's folder, as the page)")
      ->option_text("DIR");
  app.add_flag("--json", o.json, "machine-readable output: events as JSON lines, the outcome as the last line");
  app.add_flag("-v,--verbose", o.verbose, "also print the tx/rx lines of the communication log");
  // Test runs against a simulator (not listed).
  app.add_option("--test-tftp-port", o.testTftpPort)->group("");
  // CLI11 leaves options with an empty group name out of the help but still parses them.
  app.add_option("--test-report-ms", o.testReportMs)->group("");
}

// Shared by search and burn, so both fill the same LinkOptions. Neither --port nor --udp is
// required here, since CLI11 would then demand one particular option; checkCombination refuses a
// line that has neither.
void addLinkOptions(CLI::App& cmd, LinkOptions& l) {
  auto* port = cmd.add_option("--port", l.port, "serial port of the RS-485 adapter")->option_text("PORT");
  auto* udp = cmd.add_option("--udp", l.udp, "through an RCU host's UDP pass-through instead (default port 3341)")
                  ->check(udpHost());
  // The exclusion works in both directions, so giving both is a parse error whatever their order.
  port->excludes(udp);
  const char* link = "Link";
  cmd.add_option("--local-ip", l.localIP, "UDP: local address to bind")->check(ipv4("本地 IP"))->group(link);
  cmd.add_option("--local-port", l.localPort, "UDP: local port (0: any)")
      ->check(CLI::Range(0, 65535))->group(link);
  cmd.add_option("--app-baud", l.appBaud, "the devices' application baud rate")->group(link);
  cmd.add_option("--channel", l.channel, "UDP: pass-through channel, 1 or 2")->group(link);
  cmd.add_option("--duration", l.duration, "UDP: pass-through duration byte")->group(link);
  cmd.add_option("--forward-timeout", l.forwardTimeout, "UDP: pass-through forward time-out")->group(link);
  const char* task = "Task";
  cmd.add_option("--boot-baud", l.bootBaud, "the bootloader's baud rate")->group(task);
  cmd.add_option("--from", l.from, "the tool's own bus address")->check(hexField(8, "本机地址"))->group(task);
  cmd.add_option("--boot-timeout", l.bootTimeout, "Boot time-out value")
      ->check(hexField(16, "Boot 超时"))->group(task);
  cmd.add_option("--valid", l.valid, "valid-time value")->check(hexField(16, "有效时间"))->group(task);
  cmd.add_option("--timeout", l.timeout, "reply wait, ms")->group(task);
  cmd.add_option("--repeat", l.repeat, "attempts per frame")->group(task);
  cmd.add_option("--interval", l.interval, "wait per attempt when frames are repeated, ms")->group(task);
}

// With needsHost the command gets a mandatory --host and the time allowed to find it. The hosts
// command passes false because it looks for hosts itself, and fields passes false because it adds
// its own optional --host.
void addNetworkOptions(CLI::App& cmd, NetworkOptions& n, bool needsHost) {
  if (needsHost) {
    cmd.add_option("--host", n.host, "the RCU host: its IP address or its MAC address")->check(hostID())->required();
    cmd.add_option("--find-seconds", n.findSeconds, "how long to look for the host")
        ->check(CLI::Range(1, 3600));
  }
  const char* net = "Network";
  cmd.add_option("--local-ip", n.localIP, "local address of the RCU network (0.0.0.0: every adapter)")
      ->check(ipv4("本地 IP"))->group(net);
  cmd.add_option("--target", n.target,
                 needsHost ? "search this address only (default: the host's IP; with a MAC host and no "
                             "--target the search is a broadcast on every adapter)"
                           : "search this address only (without it the search is a BROADCAST on every adapter "
                             "of --local-ip)")
      ->check(ipv4("定向搜索地址"))->group(net);
  cmd.add_option("--local-port", n.localPort, "local port (0: any)")->check(CLI::Range(0, 65535))->group(net);
  cmd.add_option("--project", n.project, "project code")->check(hexField(16, "项目编码"))->group(net);
  cmd.add_option("--timeout", n.timeout, "reply wait per attempt, ms")->group(net);
  cmd.add_option("--retry", n.retry, "extra attempts")->group(net);
}

// The export file of a read: its folder must exist and its extension names the format.
std::string checkOut(const std::string& out, bool records) {
  // No export was asked for, which is fine. Otherwise `records` tells whether the read yields log
  // records, which may also go to .csv or .json; an SRAM read offers raw bytes only, so .dat is
  // its single choice.
  if (out.empty()) return {};
  const std::string ext = fileExtension(out);
  const bool known = ext == ".dat" || (records && (ext == ".csv" || ext == ".json"));
  if (!known) return records ? "导出文件须以 .csv、.json 或 .dat 结尾：" + out : "导出文件须以 .dat 结尾：" + out;
  std::error_code ec;
  // A bare name such as "room1203.csv" has an empty parent path; making it absolute first turns
  // that into the current folder. Checking the folder now reports a mistyped path before the read
  // starts, not after it.
  const std::filesystem::path parent = std::filesystem::absolute(out, ec).parent_path();
  if (!std::filesystem::is_directory(parent, ec)) return "导出文件的目录不存在：" + parent.string();
  return {};
}

// The checks that need several options at once; an empty text when the command line is fine.
std::string checkCombination(const CliOptions& o) {
  // The checks run in order and the first failure is the one reported. They read command and
  // subcommand, so parseCli must have set both before calling this.
  if ((o.command == "search" || o.command == "burn") && o.link.port.empty() && o.link.udp.empty()) {
    return "请用 --port 指定串口，或用 --udp 指定 RCU 主机";
  }
  if (o.command == "burn" && !o.group && o.addresses.empty()) return "请用 --address 指定要升级的设备地址";
  // A single device's type can be learnt by searching its address, but a group upgrade has to be
  // told it. A group without --address passes, as its target then defaults to all.
  if (o.command == "burn" && o.group && o.kind.empty()) return "群组升级须用 --kind 指定设备类型";
  if (o.command == "burn" && o.group && o.addresses.size() > 1) return "群组升级只有一个目标地址（FF 为全部）";
  if (o.command == "read-log") {
    // The range check on --length starts at 1, so a length the user typed is always above zero.
    if (o.all && o.length > 0) return "--all 与 --length 只能选一个";
    return checkOut(o.out, true);
  }
  if (o.command == "read-sram") return checkOut(o.out, false);
  if (o.command == "fields" && o.subcommand == "write") {
    for (const std::string& edit : o.fieldArgs) {
      // The find comes first so that front() is not called on an empty text. "room=1203" passes
      // and "=1203" fails; "room=" also passes, with an empty value.
      if (edit.find('=') == std::string::npos || edit.front() == '=') return "字段写入须为 ID=值：" + edit;
    }
  }
  // Listing the field table needs no host, so --host cannot be marked as required on the fields
  // command and is demanded here for read and write.
  if (o.command == "fields" && o.subcommand != "list" && o.network.host.empty()) return "请用 --host 指定 RCU 主机";
  return {};
}

// The options keep references into `o`, so it must outlive the parse. The values it holds on entry
// are the defaults.
void defineCommands(CLI::App& app, CliOptions& o) {
  // This has to come before the first add_subcommand, because a CLI11 subcommand copies its
  // parent's option defaults when it is created. It makes the help show the value each field holds
  // before the parse.
  app.option_defaults()->always_capture_default();
  app.require_subcommand(1);

  auto* ports = app.add_subcommand("ports", kCommands[0].summary);
  ports->footer("Example:\n  rcu-assistant ports --json");

  auto* search = app.add_subcommand("search", kCommands[1].summary);
  addLinkOptions(*search, o.link);
  search->add_flag("--boot", o.boot, "Boot search: listen at the Boot rate only");
  search->add_option("--start", o.start, "first address searched (FF: every address)")
      ->check(hexField(8, "目标地址"));
  search->add_option("--range", o.range, "number of addresses searched from --start on")
      ->check(hexField(8, "地址范围"));
  // Bound to kindFilter and not to kind, the field burn uses, where an empty text means that no
  // type was given.
  search->add_option("--kind", o.kindFilter, "device type (FF: any)")->check(hexField(8, "设备类型"));
  // The hosts command and burn's --search-seconds write to this same field, each help text naming
  // its own default.
  search->add_option("--seconds", o.seconds, "end the search after N seconds (default: its full window of 60 s)")
      ->check(CLI::Range(1, 3600));
  search->footer(
      "Prints the devices found as a table (address, type, versions, area, name, GUID).\n"
      "Examples:\n"
      "  rcu-assistant search --port /dev/ttyUSB0 --seconds 10\n"
      "  rcu-assistant search --udp 192.168.1.50 --boot --start 10 --range 4 --json");

  auto* burn = app.add_subcommand("burn", kCommands[2].summary);
  addLinkOptions(*burn, o.link);
  burn->add_option("--file", o.file, "firmware file (.hex, .bin, .dat)")->check(existingFile())->required();
  // The text is split at commas before the check, so "10,11" gives two addresses and each is
  // validated alone. Repeating the option adds to the list.
  burn->add_option("--address", o.addresses, "bus address of a device to upgrade; repeat or separate by commas")
      ->delimiter(',')
      ->check(hexField(8, "设备地址"));
  burn->add_flag("--group", o.group, "group upgrade of every device of --kind at --address (default FF: all)");
  burn->add_option("--kind", o.kind, "the devices' type (default: learnt by a search of the addresses)")
      ->check(hexField(8, "设备类型"));
  burn->add_option("--bin-start", o.binStart, "start address of a .bin or .dat file")
      ->check(hexField(32, "BIN 起始地址"));
  burn->add_option("--search-seconds", o.seconds, "without --kind: search the addresses for at most N seconds (default 15)")
      ->check(CLI::Range(1, 3600));
  // Only burn writes firmware to the bus, so this stays out of addLinkOptions; the group name
  // "Task" still lists it with the options from there.
  burn->add_option("--upgrade-baud", o.link.upgradeBaud, "the baud rate for writing")->group("Task");
  burn->footer(
      "The upgrade parameters of each device type come from device-profiles.json in the program folder\n"
      "(the page's profile dialog). Without --kind the addresses are searched first.\n"
      "Examples:\n"
      "  rcu-assistant burn --port /dev/ttyUSB0 --file relay.hex --address 10,11\n"
      "  rcu-assistant burn --udp 192.168.1.50:3341 --file dimmer.bin --group --kind 1B\n"
      "  rcu-assistant burn --port /dev/ttyUSB0 --file relay.hex --address 10 --kind 1A --json");

  auto* hosts = app.add_subcommand("hosts", kCommands[3].summary);
  addNetworkOptions(*hosts, o.network, false);
  hosts->add_option("--seconds", o.seconds, "how long to listen for answers (default 3)")
      ->check(CLI::Range(1, 3600));
  hosts->footer(
      "Without --target the search is a broadcast on every adapter of --local-ip.\n"
      "Examples:\n"
      "  rcu-assistant hosts --local-ip 192.168.1.10 --seconds 5\n"
      "  rcu-assistant hosts --target 192.168.1.50 --json");

  auto* readLog = app.add_subcommand("read-log", kCommands[4].summary);
  addNetworkOptions(*readLog, o.network, true);
  readLog->add_flag("--all", o.all, "the whole log area (the default)");
  // The upper limit is 64 << 20 = 67108864 bytes (64 MiB). The casts give CLI::Range 64-bit
  // bounds. The clash with --all is left to checkCombination.
  readLog->add_option("--length", o.length, "only the newest N bytes")->check(CLI::Range(int64_t(1), int64_t(64 << 20)));
  readLog->add_option("--out", o.out, "also export to FILE: .csv or .json (records) or .dat (raw bytes)");
  readLog->add_flag("--no-save", o.noSave, "do not keep the read-out in the history folder");
  readLog->footer(
      "The read-out is saved in the history folder as the page saves it (rcu-logs beside the program,\n"
      "or the folder chosen in the page).\n"
      "Examples:\n"
      "  rcu-assistant read-log --host 192.168.1.50 --out room1203.csv\n"
      "  rcu-assistant read-log --host 00:1A:2B:3C:4D:5E --target 192.168.1.50 --length 4096 --json");

  auto* readSram = app.add_subcommand("read-sram", kCommands[5].summary);
  addNetworkOptions(*readSram, o.network, true);
  // This fills the single `address`, not the list `addresses` that burn's option of the same name
  // fills.
  readSram->add_option("--address", o.address, "first address")->check(hexField(32, "SRAM 地址"))->required();
  readSram->add_option("--length", o.length, "bytes")->check(CLI::Range(int64_t(1), int64_t(64 << 20)))->required();
  readSram->add_option("--out", o.out, "also export the raw bytes to FILE (.dat)");
  readSram->add_flag("--no-save", o.noSave, "do not keep the read-out in the history folder");
  readSram->footer("Example:\n  rcu-assistant read-sram --host 192.168.1.50 --address 20000000 --length 1024");

  // The two TFTP commands differ only in name, file label and example, so one loop defines both.
  // The rows are taken by index and must remain upgrade-host and config-host.
  for (auto [info, label] : {std::pair{kCommands[6], "firmware file (.bin, .hex)"},
                             std::pair{kCommands[7], "configuration file (.dat)"}}) {
    auto* cmd = app.add_subcommand(info.name, info.summary);
    addNetworkOptions(*cmd, o.network, true);
    cmd->add_option("--file", o.file, label)->check(existingFile())->required();
    // The name is compared as a std::string because comparing two char pointers would compare
    // their addresses, not their text.
    cmd->footer(std::string("Example:\n  rcu-assistant ") + info.name + " --host 192.168.1.50 --file " +
                (info.name == std::string("upgrade-host") ? "rcu_app.bin" : "room1203.dat"));
  }

  auto* registers = app.add_subcommand("registers", kCommands[8].summary);
  addNetworkOptions(*registers, o.network, true);
  // Without this, a line with a host but neither read nor write would parse as complete.
  registers->require_subcommand(1);
  auto* regRead = registers->add_subcommand("read", "read registers at the offsets given (hexadecimal)");
  // A list here and a single `offset` for write: several registers can be read at once, but one
  // call writes one value.
  regRead->add_option("offsets", o.offsets, "offsets")->check(hexField(16, "寄存器偏移"))->required();
  auto* regWrite = registers->add_subcommand("write", "write a 32-bit value (hexadecimal) at one offset");
  regWrite->add_option("offset", o.offset, "offset")->check(hexField(16, "寄存器偏移"))->required();
  regWrite->add_option("value", o.value, "value")->check(hexField(32, "寄存器值"))->required();
  registers->footer(
      "Examples:\n"
      "  rcu-assistant registers --host 192.168.1.50 read 0 4 8\n"
      "  rcu-assistant registers --host 192.168.1.50 write 1C 0x12345678");

  auto* fields = app.add_subcommand("fields", kCommands[9].summary);
  // Passing false leaves out the mandatory --host; the two options below put it back as an
  // optional one, so that "fields list" works without it.
  addNetworkOptions(*fields, o.network, false);
  fields->add_option("--host", o.network.host, "the RCU host: its IP address or its MAC address")->check(hostID());
  fields->add_option("--find-seconds", o.network.findSeconds, "how long to look for the host")
      ->check(CLI::Range(1, 3600));
  fields->require_subcommand(1);
  fields->add_subcommand("list", "the field table (no host needed)");
  auto* fieldRead = fields->add_subcommand("read", "read fields: the IDs given, or those of --group, or all");
  fieldRead->add_option("--group", o.fieldGroup, "one group of the table");
  // Read and write share fieldArgs: plain IDs here, ID=VALUE pairs there. Only the subcommand
  // tells them apart, which is why checkCombination tests it before looking for the equals sign.
  fieldRead->add_option("ids", o.fieldArgs, "field IDs");
  auto* fieldWrite = fields->add_subcommand("write", "write fields, each as ID=VALUE in the field's text form");
  fieldWrite->add_option("edits", o.fieldArgs, "ID=VALUE")->required();
  fields->footer(
      "Examples:\n"
      "  rcu-assistant fields list\n"
      "  rcu-assistant fields --host 192.168.1.50 read --group 网络\n"
      "  rcu-assistant fields --host 192.168.1.50 write room=1203");

  // With an empty filter get_subcommands returns every defined command, while the call without
  // arguments returns those parsed. The loop stands last so that it reaches all commands defined
  // above.
  for (CLI::App* sub : app.get_subcommands({})) {
    addProgramOptions(*sub, o);
    // Fallthrough hands an option the inner command does not know to its parent, so --host and
    // --json may also follow "read" or "write".
    for (CLI::App* inner : sub->get_subcommands({})) inner->fallthrough();
  }
}

// An empty command points the user to the general help, since no command's own help applies.
std::string usageLine(const std::string& command, const std::string& message) {
  const std::string help = command.empty() ? "rcu-assistant --help" : "rcu-assistant " + command + " --help";
  return "rcu-assistant: " + message + "（" + help + " 查看用法）\n";
}

}  // namespace

// The comparison is by whole text and case-sensitive: "burn" matches, "Burn" and "bur" do not.
bool isCliCommand(std::string_view word) {
  for (const CommandInfo& c : kCommands) {
    if (word == c.name) return true;
  }
  return false;
}

std::string cliCommandSummary() {
  std::string text = "\ncommands (rcu-assistant <command> --help for options and examples):\n";
  for (const CommandInfo& c : kCommands) {
    std::string name = c.name;
    // Pads the names to one column: "upgrade-host", the longest with 12 characters, keeps two
    // spaces before its summary. A name of 14 or more would touch its summary or be cut.
    name.resize(14, ' ');
    text += "  " + name + c.summary + "\n";
  }
  return text;
}

// No value means the options are complete and the command should run; a number is the exit code to
// end with at once. In the second case `options` may be partly filled.
std::optional<int> parseCli(std::span<const std::string> args, CliStreams streams, CliOptions& options) {
  if (args.empty() || !isCliCommand(args.front())) {
    streams.err << usageLine("", "未知命令：" + (args.empty() ? std::string() : args.front()));
    return kExitUsage;
  }
  options.command = args.front();
  CLI::App app("RCU Assistant, command line", "rcu-assistant");
  defineCommands(app, options);
  // CLI11 skips the first entry as the program's name. The other pointers refer to the strings in
  // `args`, which must stay unchanged until the parse is done.
  std::vector<const char*> argv{"rcu-assistant"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    app.parse(int(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to come first or a request for help
    // would end as a usage error. CLI11 prints the help of the selected command here, if there is
    // one.
    streams.out << app.help();
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::string message = e.what();
    // Only the first line of the parser's message is kept, so that the error stays on one line
    // with the pointer to the help.
    if (const size_t nl = message.find('\n'); nl != std::string::npos) message.resize(nl);
    streams.err << usageLine(options.command, message);
    return kExitUsage;
  }
  // The parse fails without a command, so there is one to take here.
  CLI::App* command = app.get_subcommands().front();
  // Only registers and fields have an inner command. It must be stored before checkCombination
  // runs, or "fields list" would be refused for lacking a host.
  if (!command->get_subcommands().empty()) options.subcommand = command->get_subcommands().front()->get_name();
  // A host named by its address is searched there only; a MAC alone needs a broadcast search.
  if (options.network.target.empty() && Ipv4Address::parse(options.network.host)) {
    // An explicit --target is left as it is, even when it differs from the host.
    options.network.target = options.network.host;
  }
  if (const std::string wrong = checkCombination(options); !wrong.empty()) {
    streams.err << usageLine(options.command, wrong);
    return kExitUsage;
  }
  return std::nullopt;
}
