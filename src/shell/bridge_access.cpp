/*
 * Provides the checks a request passes before it may use the bridge. parseTarget splits the raw
 * target first and decodes afterwards, the host and origin checks compare against the two loopback
 * names with the port, and tokenMatches compares the token with the one expected. The functions
 * share no state, so their order is up to the caller.
 */
#include "shell/bridge_access.h"

#include <strings.h>

#include "base/digest.h"

namespace {

constexpr size_t kTokenBytes = 32;

// Percent-decodes `text`; '+' stands for a blank in a query.
std::optional<std::string> decode(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "/%2" the escape starts at 1, and 1 + 2 reaches
      // the size 3, so it is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexDigitValue(text[i + 1]);
      int lo = hexDigitValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  // The size test keeps strncasecmp within both views, which need not end in a null character.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isOneOf(std::string_view value, std::string_view prefix, uint16_t port) {
  std::string suffix = ":" + std::to_string(port);
  for (std::string_view host : {"127.0.0.1", "localhost"}) {
    if (equalsNoCase(value, std::string(prefix) + std::string(host) + suffix)) return true;
  }
  return false;
}

}  // namespace

std::optional<RequestTarget> parseTarget(std::string_view target) {
  if (!target.starts_with('/')) return std::nullopt;
  size_t question = target.find('?');
  // Splitting comes before decoding, so an encoded "%3F" stays part of the path. Without a '?' the
  // count is npos and the whole target is taken.
  std::optional<std::string> path = decode(target.substr(0, question), false);
  if (!path) return std::nullopt;
  RequestTarget out{std::move(*path), {}};
  if (question == std::string_view::npos) return out;

  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    // A bare "token" also passes the name comparison, as substr up to npos is the whole pair; the
    // second test skips it. If the parameter is repeated, the last one wins.
    if (pair.substr(0, eq) != "token" || eq == std::string_view::npos) continue;
    std::optional<std::string> token = decode(pair.substr(eq + 1), true);
    if (!token) return std::nullopt;
    out.token = std::move(*token);
  }
  return out;
}

bool hostAllowed(std::string_view host, uint16_t port) { return isOneOf(host, "", port); }

bool originAllowed(std::string_view origin, uint16_t port) {
  return origin.empty() || isOneOf(origin, "http://", port);
}

bool tokenMatches(std::string_view given, std::string_view expected) {
  if (given.empty() || given.size() != expected.size()) return false;
  unsigned char diff = 0;
  // Collects differing bits from every position instead of returning at the first difference.
  for (size_t i = 0; i < given.size(); ++i) diff |= uint8_t(given[i] ^ expected[i]);
  return diff == 0;
}

std::string newToken() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : secureRandomBytes(kTokenBytes)) {
    // High half first, so the byte 0xAB becomes "ab".
    token += kDigits[b >> 4];
    token += kDigits[b & 15];
  }
  return token;
}
