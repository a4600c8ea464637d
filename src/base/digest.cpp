#include "base/digest.h"

#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

std::string lowerHex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(data.size() * 2, '0');
  for (size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, ByteView data) {
  std::array<uint8_t, N> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N) {
    throw std::runtime_error("digest failed");
  }
  return out;
}

// Decodes one UTF-8 sequence at text[i]; returns U+FFFD and advances one byte when invalid.
char32_t nextCodePoint(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return uint8_t(text[k]); };
  uint8_t c = byte(i);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::array<uint8_t, 16> md5(ByteView data) { return digest<16>(EVP_md5(), data); }
std::array<uint8_t, 32> sha256(ByteView data) { return digest<32>(EVP_sha256(), data); }
std::string md5Hex(ByteView data) { return lowerHex(md5(data)); }
std::string sha256Hex(ByteView data) { return lowerHex(sha256(data)); }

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
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(size_t(n) - pad);
  return out;
}

Bytes utf8ToUtf16le(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 2);
  auto put = [&](uint16_t u) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    char32_t cp = nextCodePoint(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(uint16_t(0xD800 | (cp >> 10)));
      put(uint16_t(0xDC00 | (cp & 0x3FF)));
    } else {
      put(uint16_t(cp));
    }
  }
  return out;
}

std::string utf16leToUtf8(ByteView data) {
  std::string out;
  out.reserve(data.size());
  size_t n = data.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = le16(&data[2 * i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      char32_t lo = le16(&data[2 * i + 2]);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (data.size() % 2 != 0) appendUtf8(out, 0xFFFD);
  return out;
}
