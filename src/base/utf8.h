// UTF-8 checks on bytes that come from devices.
#pragma once

#include <string>

#include "base/bytes.h"

// The bytes as UTF-8 text: every well-formed sequence is kept, every byte that does not start
// one becomes U+FFFD (one replacement per byte, as Go's decoder and JSON writer count them).
std::string toValidUtf8(ByteView data);
