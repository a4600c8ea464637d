// The ID of an Ethernet adapter on Linux: GUID-shaped like the interface GUIDs of Windows, so
// that the page, the backup and the checks treat both systems alike, and derived from the
// adapter's permanent MAC address, so that it survives renames, restarts and re-plugging.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// "xxxxxxxx-xxxx-3xxx-yxxx-xxxxxxxxxxxx" (lower case) from a MAC text such as
// "00:1a:2b:3c:4d:5e" (either case); nullopt when `mac` is no MAC text.
std::optional<std::string> adapterIDFromMac(std::string_view mac);
