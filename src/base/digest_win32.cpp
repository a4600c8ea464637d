// Digests and random bytes from the system's CNG provider (bcrypt.dll); Base64 by hand.
#include "base/digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Feeds the data to a fresh hash object in pieces of at most 1 GiB, because BCryptHashData takes a
// 32-bit length. Empty data skips the loop and still gives the digest of no bytes. N must be the
// digest length of alg.
template <size_t N>
std::array<uint8_t, N> digest(BCRYPT_ALG_HANDLE alg, ByteView data) {
  std::array<uint8_t, N> out{};
  // BCryptHash takes at most 4 GiB at once; larger inputs go through a hash object.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0) throw std::runtime_error("digest failed");
  // Failures are gathered here and thrown only after BCryptDestroyHash, so that the hash object is
  // released on the error path too.
  bool good = true;
  for (size_t at = 0; good && at < data.size();) {
    ULONG piece = ULONG(std::min<size_t>(data.size() - at, 1u << 30));
    good = BCryptHashData(hash, const_cast<PUCHAR>(data.data() + at), piece, 0) == 0;
    at += piece;
  }
  good = good && BCryptFinishHash(hash, out.data(), ULONG(N), 0) == 0;
  BCryptDestroyHash(hash);
  if (!good) throw std::runtime_error("digest failed");
  return out;
}

// The providers are opened once and shared: CNG algorithm handles are safe across threads.
BCRYPT_ALG_HANDLE provider(const wchar_t* name) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, name, nullptr, 0) != 0) throw std::runtime_error("digest unavailable");
  return alg;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 outside the alphabet. That includes '=', so padding in a wrong place, as in "QQ=A",
// makes base64Decode fail.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::array<uint8_t, 16> md5(ByteView data) {
  // Opened on the first call, and only once even when threads race for it. If provider throws, the
  // next call tries again.
  static BCRYPT_ALG_HANDLE alg = provider(BCRYPT_MD5_ALGORITHM);
  return digest<16>(alg, data);
}
std::array<uint8_t, 32> sha256(ByteView data) {
  static BCRYPT_ALG_HANDLE alg = provider(BCRYPT_SHA256_ALGORITHM);
  return digest<32>(alg, data);
}
std::string md5Hex(ByteView data) { return hexCompactLower(md5(data)); }
std::string sha256Hex(ByteView data) { return hexCompactLower(sha256(data)); }

Bytes secureRandomBytes(size_t n) {
  Bytes out(n);
  for (size_t at = 0; at < n;) {
    ULONG piece = ULONG(std::min<size_t>(n - at, 1u << 30));
    // BCRYPT_USE_SYSTEM_PREFERRED_RNG requires the algorithm handle to be null.
    if (BCryptGenRandom(nullptr, out.data() + at, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      throw std::runtime_error("secure random source failed");
    }
    at += piece;
  }
  return out;
}

uint64_t secureRandomU64() {
  Bytes b = secureRandomBytes(8);
  uint64_t v = 0;
  // The first byte ends up as the most significant one.
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

std::string base64Encode(ByteView data) {
  std::string out;
  out.reserve(4 * ((data.size() + 2) / 3));
  for (size_t i = 0; i < data.size(); i += 3) {
    // Packs up to three bytes into 24 bits, with missing ones as zero. "A" (0x41) gives 0x410000,
    // whose first two 6-bit groups are both 16, so the output is "QQ==".
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < data.size()) v |= uint32_t(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= data[i + 2];
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < data.size() ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kBase64[v & 63] : '=';
  }
  return out;
}

Result<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Base64 格式错误");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    // Padding only at the end of the text: "xx==" or "xxx=".
    size_t pad = 0;
    // Testing the last character first means that '=' in third place alone is not taken as
    // padding.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padding places count as 0 without a lookup. "QQ==" thus gives v = 0x410000, and only its
      // top byte 0x41 is kept below.
      int d = k >= 4 - pad ? 0 : base64Value(text[i + k]);
      if (d < 0) return fail("Base64 格式错误");
      v = (v << 6) | uint32_t(d);
    }
    out.push_back(uint8_t(v >> 16));
    if (pad < 2) out.push_back(uint8_t(v >> 8));
    if (pad < 1) out.push_back(uint8_t(v));
  }
  return out;
}
