// The two ways a component talks to the page, passed in by the App so that components never
// depend on it. Implementations must be safe to call from any thread, also while the caller
// holds its own locks, and must never block on the page.
#pragma once

#include <string_view>

#include "base/json.h"

// One line of a communication log: kind is "info", "error", "tx" or "rx" (and "warning" in
// journals). The App's sink writes the line to the session journal and emits it as an event.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void log(std::string_view kind, std::string_view text) = 0;
};

// A named event for the page; `args` is a JSON array, one element per listener argument.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void event(std::string_view name, Json args) = 0;
  // The same with `args` already written as JSON text (toJson's), for events too large to be
  // built as Json values first. Sinks that deliver text take it as it is; this default reads it
  // back into a Json value.
  virtual void eventText(std::string_view name, std::string args) { event(name, Json::parse(args)); }
};
