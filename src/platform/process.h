// Child processes: run a program with a text on its standard input and collect its standard
// output and error output separately. Thread-safe; no shell is involved, so arguments reach
// the program exactly as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct ProcessOutput {
  int exitCode = 0;        // the exit status, or 128 + signal number when a signal ended it
  std::string status;      // "exit status 1", "signal: killed"; empty for a zero exit
  std::string out;         // everything written to standard output
  std::string err;         // everything written to error output
};

// Starts `argv[0]` (looked up in PATH when it has no "/") with `argv`, writes `input` to its
// standard input and closes it, reads both outputs to their end and waits for the exit.
// Fails only when the program cannot be started ("start ip: No such file or directory"); a
// program that runs and fails is reported in the output's exitCode and status.
Result<ProcessOutput> runProcess(const std::vector<std::string>& argv, std::string_view input = {});
