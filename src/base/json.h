// JSON text as the rest of the system expects it: the writer escapes '<', '>', '&', U+2028 and
// U+2029 as \u003c, \u003e, \u0026, \u2028 and \u2029, writes invalid UTF-8 as U+FFFD and
// indents by two blanks when asked. Object members keep their order in an ordered_json and
// are sorted by byte order in a plain json. Reading matches member names without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

using Json = nlohmann::json;                 // members sorted by name
using OrderedJson = nlohmann::ordered_json;  // members in insertion order

// Compact JSON text ({"a":1}).
std::string toJson(const Json& value);
std::string toJson(const OrderedJson& value);

// Appends `text` as a JSON string, exactly as toJson writes it. For writers that make large
// JSON texts straight from their own data instead of through a Json value.
void appendJsonString(std::string& out, std::string_view text);

// JSON text indented by two blanks per level, members as "name": value, no line end at the end.
std::string toJsonIndented(const Json& value);
std::string toJsonIndented(const OrderedJson& value);

// Parses a JSON text; the error names what is wrong and where.
Result<Json> parseJson(std::string_view text);
Result<OrderedJson> parseOrderedJson(std::string_view text);

// The member of `object` named `name`: the exact name first, else the first member whose name
// equals it without regard to ASCII case. nullptr when `object` is no object or has no such member.
const Json* findMember(const Json& object, std::string_view name);
const OrderedJson* findMember(const OrderedJson& object, std::string_view name);

// Decodes the member `name` of `object` (found as by findMember) into `out`; a missing or null
// member leaves `out` as it is. A member of the wrong type throws Json::exception, as from_json
// does, so the caller's decoding fails as a whole.
template <typename T>
void readMember(const Json& object, std::string_view name, T& out) {
  if (const Json* member = findMember(object, name); member != nullptr && !member->is_null()) {
    out = member->get<T>();
  }
}
// The same for an optional member: present and not null, it is decoded into a value.
template <typename T>
void readMember(const Json& object, std::string_view name, std::optional<T>& out) {
  if (const Json* member = findMember(object, name); member != nullptr && !member->is_null()) {
    out = member->get<T>();
  }
}
