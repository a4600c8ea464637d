// The text rule of the RCU hosts' fixed-width text fields (log strings, MQTT parameters, host
// names and versions in replies). Safe to call from several threads at once.
#pragma once

#include <string>

#include "base/bytes.h"

// The text of a fixed-width field: the bytes up to the first zero byte (all of them when there
// is none), decoded from GBK to UTF-8 and trimmed of white space at both ends. When the bytes
// are not GBK they are taken as they are (then trimmed), so a field holding UTF-8 text still
// reads right; bytes that are not UTF-8 either are shown as U+FFFD by the JSON writer.
std::string rcuText(ByteView field);

// Appends rcuText(field) to `out` (for callers that build one text from many parts).
void appendRcuText(std::string& out, ByteView field);
