// The small text forms of the simulator's command line and control lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.h"

// A non-negative number, decimal or "0x"-prefixed hexadecimal.
Result<int64_t> parseNumber(std::string_view text);

// Calls `set` with each key and value of "key=value,key=value…", stopping at the first error.
Status forEachKeyValue(std::string_view spec,
                       const std::function<Status(std::string_view key, std::string_view value)>& set);
