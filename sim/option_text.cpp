/*
 * Parses option text strictly: the whole input has to fit the expected form, and failures come
 * back as error values.
 */
#include "sim/option_text.h"

#include <charconv>
#include <string>

Result<int64_t> parseNumber(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Rejects "0x" with no digits, trailing characters as in "12x", overflow and negatives.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return fail("not a number: " + std::string(text));
  }
  return value;
}

Status forEachKeyValue(std::string_view spec,
                       const std::function<Status(std::string_view key, std::string_view value)>& set) {
  while (!spec.empty()) {
    const size_t comma = spec.find(',');
    const std::string_view pair = spec.substr(0, comma);
    // A trailing comma is accepted because nothing remains after it, but an empty pair, as in
    // "a=1,,b=2", is an error.
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c".
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return fail("expected key=value: " + std::string(pair));
    if (Status s = set(pair.substr(0, eq), pair.substr(eq + 1)); !s) return s;
  }
  return ok();
}
