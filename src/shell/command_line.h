// The program's command line.
//
//   rcu-assistant [--program-dir DIR] [--demo] [--self-test]
//   rcu-assistant --serve [--port N] [--program-dir DIR] [--demo] [--test-hooks [--allow-lan]]
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

struct CommandLine {
  bool help = false;
  bool serve = false;        // no window: serve the page and the bridge on 127.0.0.1
  uint16_t port = 0;         // serve mode's port; 0 = any free port
  std::string programDir;    // replaces the folder of the program file when not empty
  bool testHooks = false;    // serve mode's Test* methods; UDP to loopback only
  bool allowLan = false;     // with testHooks: UDP beyond loopback (test network namespaces)
  bool selfTest = false;     // window mode: the built-in check of the window (see native_window.h)
  bool demo = false;         // started beside the demo simulator: a fresh folder's search targets it
};

extern const char kUsage[];

// Parses the arguments after the program name. Options take their value as the next argument
// or after "=" (--port=8080). Fails on unknown options, missing or bad values and options
// that do not fit the mode.
Result<CommandLine> parseCommandLine(std::span<const std::string_view> args);
