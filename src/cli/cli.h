// The command line for scripted work: `rcu-assistant <command> [options]` runs one command
// against the same App as the page (same methods, messages, journal and program folder) and
// exits with 0 on success, 1 when the operation failed or was stopped, 2 for a wrong command
// line. The commands are defined in commands.h; the program's main (src/shell/) hands over
// every command line whose first word is not an option.
#pragma once

#include <span>
#include <string>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/output.h"

// Runs the command `args` (after the program name; args[0] is the command). `programDir` is the
// folder beside the program, used unless --program-dir is given. `interrupt` is raised by the
// caller at every Ctrl-C (SIGINT, SIGTERM) while the command runs.
int runCli(std::span<const std::string> args, CliStreams streams, const std::string& programDir, Interrupt& interrupt);
