// Windows only: UTF-8 text to and from the UTF-16 that the system's "W" functions take, and
// errors from the system's error numbers (GetLastError, WSAGetLastError).
// All functions are safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// "<what>: <the system's text for `code`>" in the system's language, without the trailing
// period and line break. File- and path-not-found carry NotFound, file-exists AlreadyExists,
// sharing and lock violations SharingViolation.
Error windowsError(std::string_view what, uint32_t code);
// windowsError with GetLastError().
Error lastWindowsError(std::string_view what);
