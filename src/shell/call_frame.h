// The texts of the page's bridge protocol: call frames from the page, reply and event frames
// to it. Both transports (the native window and serve mode's WebSocket) use them.
//
//   call   {"id": 7, "method": "Connect", "args": [ ... ]}
//   reply  {"id": 7, "result": <json>}   or   {"id": 7, "error": "<message text>"}
//
// The id is the caller's: replies carry it back unchanged, so calls may finish in any order.
//   event  {"event": "rcu-hosts", "args": [ ... ]}
//
// Functions only; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

struct CallFrame {
  Json id;  // a number or a text, as the page sent it
  std::string method;
  Json args;  // always an array ("args" missing or null gives an empty one)
};

// A call frame that could not be used: the reason, and the frame's id when it had a usable
// one (else null), so that the reply can still name the call.
struct BadFrame {
  Json id;
  Error error;
};

// Parses a call frame. Refuses text that is not JSON, not an object, whose "id" is missing or
// neither a number nor a text, whose "method" is not a non-empty text, or whose "args" is
// neither an array nor null.
std::expected<CallFrame, BadFrame> parseCallFrame(std::string_view text);

// Runs one call of the page; may block for as long as the call takes.
using CallFn = std::function<Result<Json>(std::string_view method, const Json& args)>;

// Runs `call`; an exception escaping it becomes the call's error ("调用 <method> 时出错：…"), so
// that no call can end the process.
Result<Json> invokeCall(const CallFn& call, std::string_view method, const Json& args);

// {"id":<id>,"result":<result>}, or {"id":<id>,"error":"<text>"} for a failed call.
std::string replyFrame(const Json& id, const Result<Json>& outcome);

// {"event":"<name>","args":<args>}; `args` should be an array (one element per listener
// argument).
std::string eventFrame(std::string_view name, const Json& args);
// The same with `args` already written as JSON text.
std::string eventFrameText(std::string_view name, std::string_view args);
// The text of an event frame before its arguments: {"event":"<name>","args":
std::string eventFrameHead(std::string_view name);
