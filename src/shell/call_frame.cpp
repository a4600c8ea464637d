/*
 * Turns the page's call text into a checked CallFrame, runs a call with its exceptions turned into
 * errors, and writes the reply and event texts. Parsing checks the JSON, the object, the id, the
 * method and the arguments in that order, so a refusal after the id check can carry the caller's
 * id, while an earlier one carries null. Event texts share one head, which lets a caller write the
 * arguments after it piece by piece.
 */
#include "shell/call_frame.h"

namespace {

std::unexpected<BadFrame> bad(Json id, std::string message) {
  return std::unexpected(BadFrame{std::move(id), Error(std::move(message))});
}


}  // namespace

std::expected<CallFrame, BadFrame> parseCallFrame(std::string_view text) {
  Result<Json> parsed = parseJson(text);
  if (!parsed) return bad(nullptr, formatMessage("调用帧不是有效的 JSON：%s", parsed.error().message()));
  Json& frame = *parsed;
  if (!frame.is_object()) return bad(nullptr, "调用帧必须是 JSON 对象");

  auto id = frame.find("id");
  if (id == frame.end() || id->is_null()) return bad(nullptr, "调用帧缺少 id");
  if (!id->is_number() && !id->is_string()) return bad(nullptr, "调用帧的 id 必须是数字或文本");

  // The id moves out of the frame here, so later refusals must take it from call.id; `*id` no
  // longer holds it.
  CallFrame call{std::move(*id), {}, Json::array()};
  auto method = frame.find("method");
  if (method == frame.end() || !method->is_string() || method->get_ref<const std::string&>().empty()) {
    return bad(std::move(call.id), "调用帧缺少方法名");
  }
  call.method = std::move(method->get_ref<std::string&>());

  auto args = frame.find("args");
  if (args != frame.end() && !args->is_null()) {
    if (!args->is_array()) return bad(std::move(call.id), "参数必须是数组");
    call.args = std::move(*args);
  }
  return call;
}

Result<Json> invokeCall(const CallFn& call, std::string_view method, const Json& args) {
  try {
    return call(method, args);
  } catch (const std::exception& e) {
    return fail(formatMessage("调用 %s 时出错：%s", method, e.what()));
  } catch (...) {
    return fail(formatMessage("调用 %s 时出错", method));
  }
}

std::string replyFrame(const Json& id, const Result<Json>& outcome) {
  std::string out = "{\"id\":" + toJson(id);
  if (outcome) {
    out += ",\"result\":" + toJson(*outcome);
  } else {
    // Wrapping the message in Json gets it quoted and escaped; appended bare, it would break the
    // reply's JSON.
    out += ",\"error\":" + toJson(Json(outcome.error().message()));
  }
  out += '}';
  return out;
}

std::string eventFrame(std::string_view name, const Json& args) { return eventFrameText(name, toJson(args)); }

std::string eventFrameHead(std::string_view name) {
  std::string frame = "{\"event\":";
  appendJsonString(frame, name);
  frame += ",\"args\":";
  return frame;
}

std::string eventFrameText(std::string_view name, std::string_view args) {
  std::string frame = eventFrameHead(name);
  // The extra byte is for the closing brace.
  frame.reserve(frame.size() + args.size() + 1);
  frame += args;
  frame += '}';
  return frame;
}
