// The GBK code page (the devices' text encoding), to and from UTF-8.
// All functions are safe to call from several threads at once.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

// Decodes GBK bytes to UTF-8. A byte or byte pair that is not GBK becomes U+FFFD
// (a lead byte with a well-formed trail byte counts as one pair), so decoding never fails.
std::string gbkDecode(ByteView data);

// Decodes GBK bytes to UTF-8, failing on the first byte sequence that is not GBK.
Result<std::string> gbkDecodeStrict(ByteView data);

// Encodes UTF-8 text as GBK; fails when the text is not valid UTF-8 or holds a character
// that GBK cannot represent.
Result<Bytes> gbkEncode(std::string_view text);
