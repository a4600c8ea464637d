// Digests, secure random numbers and Base64.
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
