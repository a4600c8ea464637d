// The run of one command: what the commands share (the session, the output, the options), the
// way they follow a task of the App to its end, and the commands themselves. Each command drives
// the App through its methods and events exactly as the page does, so that it behaves as the
// page's buttons do, with the same messages, journal and files.
//
// Not thread-safe: a command runs on one thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/session.h"

struct CliRun {
  CliSession& session;
  Output& output;
  const CliOptions& options;
};

// How following a task ended.
enum class FollowEnd {
  Ended,      // the task reported its end
  TimeUp,     // the command's own time limit stopped it, and it then ended
  Stopped,    // an interrupt stopped it, and it then ended
  Abandoned,  // a second interrupt, or no end within kStopGrace of the stop
};

// Waiting for a task that was asked to stop gives up after this long.
inline constexpr std::chrono::seconds kStopGrace{30};

struct FollowOptions {
  // Sees every event after the output has; true at the task's last event.
  std::function<bool(const CliSession::Event&)> onEvent;
  // Asks the task to stop (the page's Stop for it).
  std::function<void()> stop;
  // The command's own time limit: stops the task like an interrupt, as its normal end.
  std::optional<CliSession::Clock::time_point> deadline;
};

// Follows a started task to its end (see FollowEnd).
FollowEnd follow(CliRun& run, const FollowOptions& options);

// The error of a command whose task had to be abandoned.
Error abandonedError();

// The commands (serial_commands.cpp, network_commands.cpp).
Outcome runPorts(CliRun& run);
Outcome runSearch(CliRun& run);
Outcome runBurn(CliRun& run);
Outcome runHosts(CliRun& run);
Outcome runRead(CliRun& run);         // read-log, read-sram
Outcome runHostUpgrade(CliRun& run);  // upgrade-host, config-host
Outcome runRegisters(CliRun& run);
Outcome runFields(CliRun& run);
