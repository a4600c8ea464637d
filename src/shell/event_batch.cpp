/*
 * Queues events from any thread and turns them into scripts for the page. Plain events are joined
 * into runs, and a streamed event gets an item of its own between runs, which keeps the order.
 * Each take() removes one run, or writes the next part of the stream at the front and removes that
 * once its last part is written. An add reports true when the queue was empty, which tells the
 * caller to schedule a flush.
 */
#include "shell/event_batch.h"

#include "shell/call_frame.h"

namespace {

constexpr std::string_view kScriptHead =
    "(window.__rcuEvents||function(b){(window.__rcuPending=window.__rcuPending||[]).push.apply("
    "window.__rcuPending,b)})([";
constexpr std::string_view kScriptTail = "])";
constexpr std::string_view kPieceHead =
    "(window.__rcuEventPiece||function(p,l){var w=window;w.__rcuPartial=(w.__rcuPartial||\"\")+p;"
    "if(l){(w.__rcuPending=w.__rcuPending||[]).push(JSON.parse(w.__rcuPartial));delete w.__rcuPartial}})(";

}  // namespace

bool EventBatch::add(std::string_view name, const Json& args) {
  // Serialise on the caller's thread, outside the lock.
  return addFrame(eventFrame(name, args));
}

bool EventBatch::addText(std::string_view name, std::string_view args) { return addFrame(eventFrameText(name, args)); }

bool EventBatch::addStream(std::string_view name, std::shared_ptr<const EventTextSource> args) {
  return addItem(Item{.frames = eventFrameHead(name), .reader = args->read()});
}

// Never appends to a streamed item: that would break the order, and take() changes such an item's
// text outside the lock.
bool EventBatch::addFrame(const std::string& frame) {
  std::lock_guard lock(mu_);
  const bool first = items_.empty();
  if (first || items_.back().reader) {
    items_.push_back(Item{.frames = frame});
  } else {
    items_.back().frames += ',';
    items_.back().frames += frame;
  }
  return first;
}

bool EventBatch::addItem(Item item) {
  std::lock_guard lock(mu_);
  const bool first = items_.empty();
  items_.push_back(std::move(item));
  return first;
}

bool EventBatch::pending() const {
  std::lock_guard lock(mu_);
  return !items_.empty();
}

std::string EventBatch::take() {
  // The pointer outlives the lock so that a slow reader doesn't hold up adding threads. This
  // relies on a single thread calling take(), as another one could remove the item.
  Item* front = nullptr;  // stays in place: a deque keeps its elements on push_back
  {
    std::lock_guard lock(mu_);
    if (items_.empty()) return {};
    front = &items_.front();
    if (!front->reader) {
      std::string frames = std::move(front->frames);
      items_.pop_front();
      std::string script;
      script.reserve(kScriptHead.size() + frames.size() + kScriptTail.size());
      script += kScriptHead;
      script += frames;
      script += kScriptTail;
      return script;
    }
  }
  std::string script;
  // An unfinished stream stays at the front, so pending() stays true and adds return false; the
  // taker must carry on until nothing is pending.
  if (takePieces(*front, script)) {
    std::lock_guard lock(mu_);
    items_.pop_front();
  }
  return script;
}

bool EventBatch::takePieces(Item& item, std::string& script) {
  std::string& text = item.frames;
  // The size is tested between pieces, so a script can exceed the limit by up to one piece. The
  // stream's first script also includes the event's head.
  bool more = true;
  while (more && text.size() < kPieceScriptBytes) more = item.reader->next(text);
  // The arguments are complete, so this closes the object opened by eventFrameHead.
  if (!more) text.push_back('}');
  script = kPieceHead;
  appendJsonString(script, text);  // each piece is whole UTF-8: the string holds it unchanged
  script += more ? ",false)" : ",true)";
  text.clear();
  return !more;
}
