// The friendly names of serial ports as Windows lists them in its device installation data
// ("USB-SERIAL CH340 (COM3)"): the port's name in parentheses, the device's product name around
// it. Reading them from the system is Windows-only (serial_port_win32.cpp); the text rule is
// here so that it is the same everywhere. Functions only; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The entry of the port description table for one friendly name: the parenthesised COM name,
// upper-case, as the key ("COM3"; matched without regard to case), and the friendly name with
// the first occurrence of "(COMn)" removed and the white space at both ends trimmed as the value.
// Nothing when the name holds no parenthesised COM name.
std::optional<std::pair<std::string, std::string>> portDescriptionEntry(std::string_view friendlyName);
