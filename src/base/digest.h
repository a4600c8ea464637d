// Digests, secure random numbers and byte/text conversions (Base64, UTF-16LE).
// All functions are safe to call from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

std::array<uint8_t, 16> md5(ByteView data);
std::array<uint8_t, 32> sha256(ByteView data);
// Lower-case hexadecimal digests.
std::string md5Hex(ByteView data);
std::string sha256Hex(ByteView data);

// Bytes from the operating system's secure random source.
Bytes secureRandomBytes(size_t n);
uint64_t secureRandomU64();

std::string base64Encode(ByteView data);
Result<Bytes> base64Decode(std::string_view text);

// UTF-8 text to UTF-16LE bytes and back; invalid input is replaced by U+FFFD.
Bytes utf8ToUtf16le(std::string_view text);
std::string utf16leToUtf8(ByteView data);
