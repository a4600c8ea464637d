// The system-specific operations under the portable file functions of files.h (files_common.cpp):
// implemented in files.cpp (POSIX) and files_win32.cpp (Windows). Internal to platform/.
// All functions are thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.h"

// "<op> <path>: <system text>" for the errno value `errnum`, with its code (NotFound,
// AlreadyExists, TooLarge).
Error fileError(std::string_view op, const std::filesystem::path& path, int errnum);

// Hands the file's content to `take(piece)` piece by piece; stops at the first failure, its own
// or take's.
Status readPieces(const std::filesystem::path& path, const std::function<Status(std::string_view)>& take);

// Renames `from` to `to`, replacing a file at `to` in one step.
Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
