// Who may use the serve-mode bridge. The server listens on 127.0.0.1 only, and every request
// must also pass these checks:
//   - the per-launch token ("?token=…") on the page's entry and on the WebSocket;
//   - the Host header names this server (127.0.0.1:PORT or localhost:PORT), which defeats
//     DNS rebinding;
//   - an Origin header, when a browser sends one, is this server's own origin; clients that
//     are not browsers send none and are let through.
// Functions only; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A request target split into its percent-decoded path and its "token" query parameter
// ("" when absent).
struct RequestTarget {
  std::string path;
  std::string token;
};

// Splits "/bridge?token=ab12" into path and token; nullopt for a target that does not begin
// with "/" or holds a broken percent escape.
std::optional<RequestTarget> parseTarget(std::string_view target);

bool hostAllowed(std::string_view host, uint16_t port);

// An empty `origin` (no header) is allowed.
bool originAllowed(std::string_view origin, uint16_t port);

// Compares in time that does not depend on where the texts differ. An empty `given` never
// matches.
bool tokenMatches(std::string_view given, std::string_view expected);

// A new token: 32 bytes from the secure random source as 64 lower-case hexadecimal digits.
std::string newToken();
