#include "shell/event_batch.h"

#include "shell/call_frame.h"

namespace {

constexpr std::string_view kScriptHead =
    "(window.__rcuEvents||function(b){(window.__rcuPending=window.__rcuPending||[]).push.apply("
    "window.__rcuPending,b)})([";
constexpr std::string_view kScriptTail = "])";

}  // namespace

bool EventBatch::add(std::string_view name, const Json& args) {
  // Serialise on the caller's thread, outside the lock.
  return addFrame(eventFrame(name, args));
}

bool EventBatch::addText(std::string_view name, std::string_view args) { return addFrame(eventFrameText(name, args)); }

bool EventBatch::addFrame(const std::string& frame) {
  std::lock_guard lock(mu_);
  bool first = frames_.empty();
  if (!first) frames_ += ',';
  frames_ += frame;
  return first;
}

std::string EventBatch::take() {
  std::string frames;
  {
    std::lock_guard lock(mu_);
    frames.swap(frames_);
  }
  if (frames.empty()) return {};
  std::string script;
  script.reserve(kScriptHead.size() + frames.size() + kScriptTail.size());
  script += kScriptHead;
  script += frames;
  script += kScriptTail;
  return script;
}
