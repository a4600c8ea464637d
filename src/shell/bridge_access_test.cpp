/*
 * Covers target parsing, the host and origin rules, and the token functions. The first two are
 * tables of literal inputs, with port 8080 standing for the server's own. The token test uses real
 * random tokens, so it checks their form and how they compare, not fixed values.
 */
#include "shell/bridge_access.h"

#include <set>

#include <gtest/gtest.h>

namespace {

TEST(BridgeAccess, SplitsTargetsIntoPathAndToken) {
  struct Case {
    const char* target;
    bool valid;
    const char* path;
    const char* token;
  } cases[] = {
      {"/", true, "/", ""},
      {"/?token=abc", true, "/", "abc"},
      {"/bridge?x=1&token=ab%2Fc&y", true, "/bridge", "ab/c"},
      {"/app.js", true, "/app.js", ""},
      {"/a%20b.js", true, "/a b.js", ""},
      {"/?tokenx=abc", true, "/", ""},
      {"/?token", true, "/", ""},
      {"http://evil/", false, "", ""},
      {"/%2", false, "", ""},
      {"/?token=%g0", false, "", ""},
  };
  for (const Case& c : cases) {
    auto target = parseTarget(c.target);
    ASSERT_EQ(target.has_value(), c.valid) << c.target;
    // A refused target has no value, so there is no path or token to compare.
    if (!c.valid) continue;
    EXPECT_EQ(target->path, c.path) << c.target;
    EXPECT_EQ(target->token, c.token) << c.target;
  }
}

TEST(BridgeAccess, AcceptsOnlyThisServersHostAndOrigin) {
  struct Case {
    const char* value;
    bool host;
    bool origin;
  } cases[] = {
      {"127.0.0.1:8080", true, false},
      {"LOCALHOST:8080", true, false},
      {"http://127.0.0.1:8080", false, true},
      {"http://localhost:8080", false, true},
      {"", false, true},  // no Origin header: not a browser
      {"127.0.0.1", false, false},
      {"127.0.0.1:8081", false, false},
      {"evil.example:8080", false, false},
      {"http://127.0.0.1:8080/", false, false},
      {"https://127.0.0.1:8080", false, false},
      {"http://127.0.0.1:80801", false, false},
      {"null", false, false},
  };
  // Each text goes through both checks: a valid Host value lacks the scheme and is no valid
  // Origin, and the reverse. "80801" guards against matching the port as a mere prefix.
  for (const Case& c : cases) {
    EXPECT_EQ(hostAllowed(c.value, 8080), c.host) << c.value;
    EXPECT_EQ(originAllowed(c.value, 8080), c.origin) << c.value;
  }
}

TEST(BridgeAccess, TokensAreLongRandomAndComparedExactly) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    std::string token = newToken();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 16u);

  std::string token = newToken();
  EXPECT_TRUE(tokenMatches(token, token));
  EXPECT_FALSE(tokenMatches(token.substr(1), token));
  EXPECT_FALSE(tokenMatches(token + "0", token));
  // Equal texts, yet refused: an empty expected token must not let in a request without one.
  EXPECT_FALSE(tokenMatches("", ""));
  std::string changed = token;
  // Picks a digit sure to differ while keeping the length, so the byte comparison decides and not
  // the size test.
  changed.back() = changed.back() == '0' ? '1' : '0';
  EXPECT_FALSE(tokenMatches(changed, token));
}

}  // namespace
