// Events for the native window's page, gathered into batches: the window delivers one batch
// per frame with a single script evaluation, so that thousands of events a second never
// flood GTK's main loop or the web process.
//
// A batch is the script
//   (window.__rcuEvents || <keep for later>)([{"event":"log","args":[...]}, ...])
// The page's bridge defines window.__rcuEvents(frames); frames that arrive before it exists
// are kept in window.__rcuPending (an array of the same frames) for it to take over.
//
// Thread-safe: any thread adds, the main loop takes. Events keep their order.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"

class EventBatch {
 public:
  // Adds one event. True when the batch was empty before, i.e. the caller should schedule a
  // flush (once per batch, not once per event).
  bool add(std::string_view name, const Json& args);
  // The same with `args` already written as JSON text.
  bool addText(std::string_view name, std::string_view args);

  // The script delivering every event added since the last take, or "" when there is none.
  std::string take();

 private:
  bool addFrame(const std::string& frame);

  std::mutex mu_;
  std::string frames_;  // guarded by mu_: event frames joined by ","
};
