/*
 * Splits a friendly name at its first parenthesised COM name: the part inside the parentheses
 * becomes the key, the text around them the description.
 */
#include "platform/port_descriptions.h"

#include <cctype>
#include <regex>

#include "base/trim.h"

std::optional<std::pair<std::string, std::string>> portDescriptionEntry(std::string_view friendlyName) {
  static const std::regex kComName(R"(\((COM[0-9]+)\))", std::regex::icase);
  // The match holds iterators into this string, so it must stay alive and unchanged.
  const std::string text(friendlyName);
  std::smatch match;
  if (!std::regex_search(text, match, kComName)) return std::nullopt;
  std::string key = match[1].str();
  for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
  // "Prolific (COM5) adapter" matches at position 9 with length 6, leaving "Prolific " and "
  // adapter".
  std::string rest = text.substr(0, size_t(match.position(0))) + text.substr(size_t(match.position(0) + match.length(0)));
  return std::pair{std::move(key), std::string(trimSpace(rest))};
}
