#include "base/json.h"

#include <strings.h>

namespace {

// Escapes the characters that the dump leaves as they are but that must not stand raw in our
// JSON: they can only appear inside strings, so a plain scan is enough.
std::string escapeHtmlSafe(std::string text) {
  size_t extra = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<' || c == '>' || c == '&') extra += 5;
    if (uint8_t(c) == 0xE2 && i + 2 < text.size() && uint8_t(text[i + 1]) == 0x80 &&
        (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) {
      extra += 3;
    }
  }
  if (extra == 0) return text;
  std::string out;
  out.reserve(text.size() + extra);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      default: break;
    }
    if (uint8_t(c) == 0xE2 && i + 2 < text.size() && uint8_t(text[i + 1]) == 0x80 &&
        (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) {
      out += uint8_t(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

template <typename J>
std::string dump(const J& value, int indent) {
  return escapeHtmlSafe(value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}

template <typename J>
Result<J> parse(std::string_view text) {
  try {
    return J::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Syntax errors, and numbers beyond a double (out_of_range), are both bad input.
    return fail(formatMessage("JSON 格式错误：%s", e.what()));
  }
}

template <typename J>
const J* find(const J& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(name);
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string toJson(const Json& value) { return dump(value, -1); }
std::string toJson(const OrderedJson& value) { return dump(value, -1); }
std::string toJsonIndented(const Json& value) { return dump(value, 2); }
std::string toJsonIndented(const OrderedJson& value) { return dump(value, 2); }

Result<Json> parseJson(std::string_view text) { return parse<Json>(text); }
Result<OrderedJson> parseOrderedJson(std::string_view text) { return parse<OrderedJson>(text); }

const Json* findMember(const Json& object, std::string_view name) { return find(object, name); }
const OrderedJson* findMember(const OrderedJson& object, std::string_view name) {
  return find(object, name);
}
