// Fuzzes what the bridge reads from outside: call frames and request targets. Any text must give
// a call or a refusal, never a crash; a call keeps a number or text id and an array of
// arguments, and every reply built from the outcome is JSON again.
#include <cstdlib>
#include <string_view>

#include "shell/bridge_access.h"
#include "shell/call_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto frame = parseCallFrame(text);
  std::string reply;
  if (frame) {
    if (!(frame->id.is_number() || frame->id.is_string()) || frame->method.empty() || !frame->args.is_array()) {
      std::abort();
    }
    reply = replyFrame(frame->id, frame->args);
  } else {
    reply = replyFrame(frame.error().id, fail(frame.error().error));
  }
  if (!parseJson(reply)) std::abort();

  if (auto target = parseTarget(text); target && !target->path.starts_with('/')) std::abort();
  return 0;
}
