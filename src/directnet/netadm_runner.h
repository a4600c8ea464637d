// The Linux runner of the network helper: starts our own helper program rcu-netadm with the
// request on its standard input. A run without elevation reads the reply envelope from the
// helper's standard output; an elevated run starts the helper through pkexec (unless this
// process is root already) and gives it an empty result file "vxa-network-result-*.json" in
// the temporary folder to write the envelope into, removed when the run ends on every way out.
// Thread-safe: a runner keeps no state between runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "directnet/direct_run.h"

struct NetAdmOptions {
  // The helper program; normally rcu-netadm beside the running program.
  std::filesystem::path helper;
  // Put before the helper (and pkexec) on the command line; tests run the helper inside a
  // network namespace of their own with {"ip", "netns", "exec", <name>}.
  std::vector<std::string> prefix;
  // Lets the helper take veth and dummy interfaces for Ethernet adapters (tests only).
  bool testInterfaces = false;
  // Where the result files of elevated runs go; empty = the temporary folder.
  std::filesystem::path tempFolder;
};

// The runner with these options.
DirectRun netAdmRunner(NetAdmOptions options);

// rcu-netadm beside the running program.
std::filesystem::path defaultNetAdmPath();
