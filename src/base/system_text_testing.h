// Test helper: the system's own text for a missing file, which file errors carry after
// "<op> <path>: " ("No such file or directory" on POSIX; on Windows the system's text in the
// system's language).
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>

#include "base/wide.h"
#else
#include <cerrno>
#include <cstring>
#endif

inline std::string missingFileText() {
#ifdef _WIN32
  const std::string full = windowsError("x", ERROR_FILE_NOT_FOUND).message();
  return full.substr(full.find(": ") + 2);
#else
  return std::strerror(ENOENT);
#endif
}
