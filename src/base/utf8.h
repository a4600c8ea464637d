// UTF-8 checks on bytes that come from devices, and UTF-16LE conversions.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"

// The bytes as UTF-8 text: every well-formed sequence is kept, every byte that does not start
// one becomes U+FFFD (one replacement per byte, as Go's decoder and JSON writer count them).
std::string toValidUtf8(ByteView data);

// UTF-8 text to UTF-16LE bytes and back; what is not well formed becomes U+FFFD.
Bytes utf8ToUtf16le(std::string_view text);
std::string utf16leToUtf8(ByteView data);
