// What a command prints. Results go to standard output: tables for people, or with --json one
// JSON value per line. Messages and progress go to error output, so that a script can keep the
// results apart.
//
// With --json every event of the App becomes a line {"event": name, "args": [...]} (the
// bridge's event frame) as it happens, and the last line is the command's outcome
// {"ok": …, "stopped": …, "error": "…", "result": …}. Without it, the log lines the page's
// communication view shows as "info" and "error" are printed (all kinds with --verbose),
// then the results and, on a failure, the message.
//
// Not thread-safe: one command thread prints.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "cli/progress.h"
#include "cli/session.h"

struct CliStreams {
  std::ostream& out;
  std::ostream& err;
  bool outTerminal = false;
  bool errTerminal = false;
};

// How a command ended: its error (none on success), whether it was stopped by an interrupt,
// and its result document.
struct Outcome {
  Status status = ok();
  bool stopped = false;
  Json result;
};

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the operation failed or was stopped
inline constexpr int kExitUsage = 2;   // the command line was wrong; nothing was done

class Output {
 public:
  Output(CliStreams streams, bool json, bool verbose);

  bool json() const { return json_; }
  // Standard output, for the results people read (nothing is printed there in JSON mode).
  std::ostream& out() { return streams_.out; }
  ProgressMeter& meter() { return meter_; }

  // One event of the App (see above).
  void event(const CliSession::Event& event);
  // A message line for people (error output); nothing in JSON mode.
  void note(const std::string& text);

  // Prints the outcome (see above) and returns the exit status.
  int finish(const Outcome& outcome);

 private:
  CliStreams streams_;
  const bool json_;
  const bool verbose_;
  ProgressMeter meter_;
};
