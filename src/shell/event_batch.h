// Events for the native window's page, gathered into batches: the window delivers one batch
// per frame with a single script evaluation, so that thousands of events a second never
// flood GTK's main loop or the web process.
//
// A batch is the script
//   (window.__rcuEvents || <keep for later>)([{"event":"log","args":[...]}, ...])
// The page's bridge defines window.__rcuEvents(frames); frames that arrive before it exists
// are kept in window.__rcuPending (an array of the same frames) for it to take over.
//
// An event written piece by piece (addStream) is delivered as scripts that each carry some
// pieces of its frame's text as a string:
//   (window.__rcuEventPiece || <keep for later>)("<piece of the frame's JSON text>", <last>)
// The page joins the pieces and parses the frame after the last; pieces that arrive before
// the page's function exists are joined in window.__rcuPartial, and the frame is then kept in
// window.__rcuPending. The pieces are made as the scripts are taken, so that the frame's text is
// never held whole here.
//
// Thread-safe: any thread adds, the main loop takes. Events keep their order.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/sinks.h"

class EventBatch {
 public:
  // A script of pieces carries about this much of an event's text.
  static constexpr size_t kPieceScriptBytes = 4 << 20;

  // Adds one event. True when the batch was empty before, i.e. the caller should schedule a
  // flush (once per batch, not once per event).
  bool add(std::string_view name, const Json& args);
  // The same with `args` already written as JSON text.
  bool addText(std::string_view name, std::string_view args);
  // The same with `args` written piece by piece as the scripts are taken.
  bool addStream(std::string_view name, std::shared_ptr<const EventTextSource> args);

  // The next script to deliver (the events added before the next streamed one, or pieces of
  // that one), or "" when there is none.
  std::string take();
  // True when take() has more to deliver.
  bool pending() const;

 private:
  // Events in the order added: runs of frames joined by "," and, between them, streamed ones.
  struct Item {
    std::string frames;  // frames joined by ",", or the text before a stream's first piece
    std::unique_ptr<EventTextSource::Reader> reader;  // set for a streamed event
  };

  bool addItem(Item item);
  bool addFrame(const std::string& frame);
  // The script of the pieces of `item`'s stream up to kPieceScriptBytes; true when it wrote the
  // last one.
  static bool takePieces(Item& item, std::string& script);

  mutable std::mutex mu_;
  std::deque<Item> items_;  // guarded by mu_; the front's reader is used by take() only
};
