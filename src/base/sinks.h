// The two ways a component talks to the page, passed in by the App so that components never
// depend on it. Implementations must be safe to call from any thread, also while the caller
// holds its own locks, and must never block on the page.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"

// One line of a communication log: kind is "info", "error", "tx" or "rx" (and "warning" in
// journals). The App's sink writes the line to the session journal and emits it as an event.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void log(std::string_view kind, std::string_view text) = 0;
};

// Event arguments written as JSON text piece by piece, for an event too large to be held as one
// text (a finished read's session with every record). Each reader writes the whole text from its
// first byte; readers are independent of each other and may be used on any thread after the
// event has been emitted, so a source keeps what it writes from.
class EventTextSource {
 public:
  class Reader {
   public:
    virtual ~Reader() = default;
    // Appends the next piece of the text to `out` and returns whether more pieces follow. Each
    // piece is valid UTF-8 on its own.
    virtual bool next(std::string& out) = 0;
  };
  virtual ~EventTextSource() = default;
  virtual std::unique_ptr<Reader> read() const = 0;
};

// The whole text of `source`.
inline std::string readAll(const EventTextSource& source) {
  std::string text;
  for (auto reader = source.read(); reader->next(text);) {
  }
  return text;
}

// A named event for the page; `args` is a JSON array, one element per listener argument.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void event(std::string_view name, Json args) = 0;
  // The same with `args` already written as JSON text (toJson's), for events too large to be
  // built as Json values first. Sinks that deliver text take it as it is; this default reads it
  // back into a Json value.
  virtual void eventText(std::string_view name, std::string args) { event(name, Json::parse(args)); }
  // The same with `args` written piece by piece when a reader pulls them. Sinks that can pass
  // the text on in pieces never hold it whole; this default reads it whole and gives it to
  // eventText.
  virtual void eventStream(std::string_view name, std::shared_ptr<const EventTextSource> args) {
    eventText(name, readAll(*args));
  }
};
