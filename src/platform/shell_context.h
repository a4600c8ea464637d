// What the window shell (native window or serve-mode bridge) gives the App at start-up: its
// dialogs and the delivery of named events to the page. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/sinks.h"
#include "platform/dialogs.h"

class ShellContext : public Dialogs {
 public:
  // Delivers the event `name` with `args` (a JSON array, one element per listener argument) to
  // the page. Never blocks on the page; events may be batched but keep their order.
  virtual void emitEvent(std::string_view name, const Json& args) = 0;
  // The same with `args` already written as JSON text; this default reads it back.
  virtual void emitEventText(std::string_view name, const std::string& args) { emitEvent(name, Json::parse(args)); }
  // The same with `args` written piece by piece as the delivery pulls them (never held whole
  // where the delivery can pass pieces on); this default reads the text whole.
  virtual void emitEventStream(std::string_view name, std::shared_ptr<const EventTextSource> args) {
    emitEventText(name, readAll(*args));
  }
};
