/*
 * Implements digests, random bytes and Base64 on OpenSSL. The hex forms and the 64-bit random
 * number build on the functions that return bytes. A failing digest or random source throws, while
 * malformed Base64 comes back as an error value.
 */
#include "base/digest.h"

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// N must be the digest length of md, since it sizes the buffer before the call.
template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, ByteView data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    throw std::runtime_error("digest failed");
  }
  return out;
}

}  // namespace

std::array<uint8_t, 16> md5(ByteView data) { return digest<16>(EVP_md5(), data); }
std::array<uint8_t, 32> sha256(ByteView data) { return digest<32>(EVP_sha256(), data); }
std::string md5Hex(ByteView data) { return hexCompactLower(md5(data)); }
std::string sha256Hex(ByteView data) { return hexCompactLower(sha256(data)); }

Bytes secureRandomBytes(size_t n) {
  Bytes out(n);
  if (n > 0 && RAND_bytes(out.data(), int(n)) != 1) throw std::runtime_error("secure random source failed");
  return out;
}

uint64_t secureRandomU64() {
  Bytes b = secureRandomBytes(8);
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

std::string base64Encode(ByteView data) {
  // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8. The NUL that
  // EVP_EncodeBlock adds lands on the string's own terminator.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), int(data.size()));
  out.resize(size_t(n));
  return out;
}

Result<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Base64 格式错误");
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return fail("Base64 格式错误");
  // EVP_DecodeBlock counts padding as zero bytes; drop them.
  size_t pad = 0;
  // For "QQ==" n is 3 and pad is 2, which leaves one byte.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(size_t(n) - pad);
  return out;
}
