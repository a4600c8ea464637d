// The commands of `rcu-assistant <command> [options]`, defined in this one place: their options
// with the page's defaults, help texts with examples, and the checks that turn a wrong command
// line into a usage error (exit status 2) before anything is opened or sent.
//
//   ports                                   serial ports as the page lists them
//   search      --port P | --udp HOST[:PORT] [--boot] …      bus devices found
//   burn        --port P | --udp … --file F --address A… [--group] …   upgrade bus devices
//   hosts       [--local-ip IP] [--target IP] [--seconds N]  RCU hosts on the network
//   read-log    --host IP|MAC [--all | --length N] [--out FILE]
//   read-sram   --host IP|MAC --address A --length N [--out FILE]
//   upgrade-host --host IP|MAC --file F;  config-host --host IP|MAC --file F
//   registers   --host IP|MAC read OFFSET… | write OFFSET VALUE
//   fields      list | --host IP|MAC read [--group G] [ID…] | write ID=VALUE…
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"

// The serial tool's connection (Connect) and the burning task's parameters (Start), with the
// page's initial values. Hexadecimal fields are texts, checked here and parsed by the task.
struct LinkOptions {
  std::string port;            // serial mode
  std::string udp;             // UDP pass-through: "HOST" or "HOST:PORT"
  std::string localIP = "0.0.0.0";
  int localPort = 5580;
  int appBaud = 9600;
  int bootBaud = 2400;
  int upgradeBaud = 115200;
  std::string from = "FE";
  std::string bootTimeout = "400";
  std::string valid = "3E4";
  int timeout = 1500;
  int repeat = 3;
  int interval = 1500;
  int channel = 1;
  int duration = 200;
  int forwardTimeout = 1;
};

// The RCU network (RCUOpen) and the host a command works on.
struct NetworkOptions {
  std::string host;  // IP or MAC
  std::string localIP = "0.0.0.0";
  std::string target;  // empty: a broadcast search
  int localPort = 0;
  std::string project = "0000";
  int timeout = 500;
  int retry = 3;
  int findSeconds = 10;  // how long to look for --host
};

struct CliOptions {
  std::string command;     // "ports", "search", …
  std::string subcommand;  // registers and fields: "read", "write", "list"
  std::string programDir;  // empty: the program's folder
  bool json = false;
  bool verbose = false;

  LinkOptions link;
  NetworkOptions network;

  // search
  bool boot = false;
  std::string start = "FF";
  std::string range = "1";
  std::string kindFilter = "FF";
  int seconds = 0;  // search: the search window (0: the task's own 60 s); hosts: how long to listen

  // burn
  std::string file;
  std::vector<std::string> addresses;
  bool group = false;
  std::string kind;  // the devices' type; empty: found by a search
  std::string binStart = "0";

  // read-log, read-sram
  bool all = false;
  int64_t length = 0;
  std::string address;
  std::string out;
  bool noSave = false;

  // registers, fields
  std::vector<std::string> offsets;  // read
  std::string offset;                // write
  std::string value;
  std::string fieldGroup;
  std::vector<std::string> fieldArgs;  // read: IDs; write: ID=VALUE

  // Test runs against a simulator: the hosts' TFTP port and the wait for their report.
  int testTftpPort = 0;
  int testReportMs = 0;
};

// Whether `word` names a command (the program runs it instead of the window).
bool isCliCommand(std::string_view word);

// The commands with one line each, for the program's --help.
std::string cliCommandSummary();

// Parses the arguments after the program name (the first is the command) into `options`.
// Returns nullopt when the command should run; otherwise the exit status, after printing the
// help (0) or one line naming the mistake (kExitUsage) to `streams`.
std::optional<int> parseCli(std::span<const std::string> args, CliStreams streams, CliOptions& options);
