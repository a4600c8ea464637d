/*
 * Both ends of one helper run as text: the request going out, and the reply coming back as either
 * its data or an error. Replies that do not parse and replies of the wrong shape end in the same
 * kDirectReplyInvalid message.
 */
#include "directnet/direct_run.h"

std::string directRequest(std::string_view action, const Json& argument) {
  Json request = argument.is_object() ? argument : Json::object();
  request["Action"] = action;
  return toJson(request);
}

Result<Json> decodeDirectReply(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Result<Json> envelope = parseJson(text);
  if (!envelope) return fail(wrapf(envelope.error(), kDirectReplyInvalid, envelope.error()));
  bool okFlag = false;
  std::string error;
  Json data;
  try {
    if (!envelope->is_object()) throw Json::type_error::create(302, "the reply is no JSON object", nullptr);
    readMember(*envelope, "OK", okFlag);
    readMember(*envelope, "Error", error);
    if (const Json* member = findMember(*envelope, "Data")) data = *member;
  } catch (const Json::exception& e) {
    return fail(errorf(kDirectReplyInvalid, e.what()));
  }
  // A reply without "OK" leaves okFlag false, so {} ends as kDirectNoResult.
  if (okFlag) return data;
  if (error.empty()) return fail(kDirectNoResult);
  return fail(std::move(error));
}
