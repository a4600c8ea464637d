/*
 * Turns nlohmann values into JSON text and back, and looks members up by name. Serialising takes
 * two steps: the library writes the text, then a scan swaps the characters that must not stand
 * raw. appendJsonString builds the same text for a single string in one pass and hands malformed
 * input to the two-step path, so the escapes in both places have to stay equal.
 */
#include "base/json.h"

#include <strings.h>

namespace {

// Escapes the characters that the dump leaves as they are but that must not stand raw in our
// JSON: they can only appear inside strings, so a plain scan is enough.
std::string escapeHtmlSafe(std::string text) {
  // Counts the growth first: a one-byte '<' becomes six characters, so 5 more, and a three-byte
  // U+2028 becomes six, so 3 more. Text with none of these goes back unchanged; otherwise one
  // reservation fits exactly.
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
  // With ensure_ascii false, non-ASCII text stays as UTF-8, which is why U+2028 and U+2029 still
  // need the scan afterwards. The replace handler keeps malformed UTF-8 from throwing, as the
  // default strict one would.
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
  // Reached only without an exact match, this walks the members in the container's own order. For
  // {"id":1,"ID":2} and the name "Id", a Json yields 2, since "ID" sorts first, while an
  // OrderedJson yields 1.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) return &*it;
  }
  return nullptr;
}

// True when `text` is well-formed UTF-8 (the writer replaces what is not).
bool wellFormedUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t n = 0;
    // The narrowed ranges reject E0 80 80 (overlong), ED A0 80 (a surrogate) and F4 90 80 80
    // (above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (*p >= 0xC2 && *p <= 0xDF) {
      n = 1;
    } else if (*p >= 0xE0 && *p <= 0xEF) {
      n = 2;
      if (*p == 0xE0) lo = 0xA0;
      if (*p == 0xED) hi = 0x9F;
    } else if (*p >= 0xF0 && *p <= 0xF4) {
      n = 3;
      if (*p == 0xF0) lo = 0x90;
      if (*p == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // n counts the bytes after the lead, so at least n + 1 must remain; the length test comes
    // first because it guards p[1].
    if (size_t(end - p) <= n || p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i <= n; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += n + 1;
  }
  return true;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  // Texts that are not well-formed take the writer's own path, which replaces what is broken.
  if (!wellFormedUtf8(text)) {
    out += toJson(Json(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;  // start of the run of characters not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    char unicode[7] = "\\u00";
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      case '<': escape = "\\u003c"; break;
      case '>': escape = "\\u003e"; break;
      case '&': escape = "\\u0026"; break;
      default:
        if (c < 0x20) {
          unicode[4] = kHex[c >> 4];
          unicode[5] = kHex[c & 0xF];
          escape = unicode;
        } else if (c == 0xE2 && i + 2 < text.size() && uint8_t(text[i + 1]) == 0x80 &&
                   (uint8_t(text[i + 2]) == 0xA8 || uint8_t(text[i + 2]) == 0xA9)) {
          // Flushes the pending run here, before i moves, since escape stays null and the shared
          // code below is skipped.
          out.append(text, plain, i - plain);
          out += uint8_t(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
          plain = i + 1;
        }
        break;
    }
    if (escape != nullptr) {
      out.append(text, plain, i - plain);
      out += escape;
      plain = i + 1;
    }
  }
  // When the last character was escaped, plain equals text.size() and this appends nothing.
  out.append(text, plain, text.size() - plain);
  out.push_back('"');
}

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
