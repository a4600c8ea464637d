/*
 * Runs one command line from parsing to exit status. Parsing may settle the outcome itself, and
 * then no session is opened. Otherwise the command's function gets the session, the output and the
 * options together, and its outcome passes through the output to become the exit status.
 */
#include "cli/cli.h"

#include <filesystem>
#include <map>

#include "cli/run.h"
#include "cli/session.h"

namespace {

using Command = Outcome (*)(CliRun&);

const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table{
      {"ports", runPorts},          {"search", runSearch},         {"burn", runBurn},
      {"hosts", runHosts},          {"read-log", runRead},         {"read-sram", runRead},
      {"upgrade-host", runHostUpgrade}, {"config-host", runHostUpgrade}, {"registers", runRegisters},
      {"fields", runFields},
  };
  return table;
}

}  // namespace

int runCli(std::span<const std::string> args, CliStreams streams, const std::string& programDir, Interrupt& interrupt) {
  CliOptions options;
  if (std::optional<int> done = parseCli(args, streams, options)) return *done;
  std::error_code ec;
  const std::string dir =
      std::filesystem::absolute(options.programDir.empty() ? programDir : options.programDir, ec).string();

  Output output(streams, options.json, options.verbose);
  CliSession session(dir, interrupt);
  if (const std::string& why = session.app().journalOpenError(); !why.empty()) {
    output.note("完整会话日志不可用：" + why);
  }
  CliRun run{session, output, options};
  // at() throws for a name missing from the table, so parseCli() may let through only the names
  // listed there.
  return output.finish(commands().at(options.command)(run));
}
