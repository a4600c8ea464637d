// The real program run as a command of the command line, for tests: its standard output and
// error output collected through pipes, signals sent to it, its exit awaited within a bound.
// Not part of the product. Not thread-safe (one test owns it).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "base/json.h"

class CliProcess {
 public:
  // Starts rcu-assistant (RCU_ASSISTANT_BIN) with `args`, with `env` ("NAME=value") added to
  // the environment.
  explicit CliProcess(std::vector<std::string> args, std::vector<std::string> env = {});
  // Kills the program if it still runs.
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Waits until standard output holds a line containing `text`, at most `timeout`.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // Sends `signal` to the program.
  void signal(int signal);
  // Waits for the exit (reading both outputs to their end); the exit status, or -1 when the
  // program had to be killed after `timeout`.
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // The lines of standard output.
  std::vector<std::string> outLines() const;
  // The last line of standard output as JSON (null when it is not JSON).
  Json lastJson() const;

 private:
  // Reads what is there on both pipes, waiting at most `wait`; false once both reached their end.
  bool pump(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool exited_ = false;
  std::string out_;
  std::string err_;
};
