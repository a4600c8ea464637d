/*
 * Converts register fields between raw bytes and the text a user sees or types. Reading goes from
 * the word table through registerBytes to decodeRegisterField, which picks a text form by the
 * field's format name. Writing goes the other way: encodeRegisterField validates the text and
 * returns exactly Width bytes, which the caller places with putRegisterBytes. The two directions
 * must agree, so a change to one format's stored form has to be made in both switches. No state is
 * kept between calls.
 */
#include "serialhost/register_codec.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "base/gbk.h"
#include "base/utf8.h"
#include "serialhost/host_identity.h"

namespace {

// Both switches over this type list every enumerator and have no default, so compiler warnings can
// point out one that was added but not handled.
enum class Format { Ip, Port, Uint, Hex, MqttMode, Version, Uuid, Mac, Text, Domain, Key, Password };

struct FormatName {
  std::string_view name;
  Format format;
};

constexpr FormatName kFormats[] = {
    {"ip", Format::Ip},         {"port", Format::Port},     {"uint", Format::Uint},
    {"hex", Format::Hex},       {"mqtt-mode", Format::MqttMode}, {"version", Format::Version},
    {"uuid", Format::Uuid},     {"mac", Format::Mac},       {"text", Format::Text},
    {"domain", Format::Domain}, {"key", Format::Key},       {"password", Format::Password},
};

// Unknown format names are handled as unsigned numbers.
Format formatOf(std::string_view name) {
  for (const FormatName& f : kFormats) {
    if (f.name == name) return f.format;
  }
  return Format::Uint;
}

constexpr unsigned kPortBits = 16;
constexpr size_t kNumberBytes = 4;   // numbers are decoded from at most one word
constexpr size_t kKeyDigits = 32;    // AES-128 key and MQTT password, as hexadecimal text
constexpr uint8_t kMacPrefix[] = {0x34, 0xD0};

// The first min(width, 4) bytes as a little-endian number.
uint32_t leadingNumber(ByteView b) {
  uint32_t v = 0;
  // Byte 0 is the lowest: 34 12 gives 0x1234 = 4660. A shorter view leaves the upper bits 0, and
  // bytes past the fourth are ignored.
  for (size_t i = 0; i < std::min(b.size(), kNumberBytes); ++i) v |= uint32_t(b[i]) << (8 * i);
  return v;
}

// The bytes before the first 0x00 or 0xFF.
ByteView untilTerminator(ByteView b) {
  // Stopping at either value is possible for GBK text because neither 0x00 nor 0xFF occurs inside
  // a GBK character. Without a terminator the whole view is returned, so a text may fill its field
  // completely.
  auto end = std::find_if(b.begin(), b.end(), [](uint8_t c) { return c == 0x00 || c == 0xFF; });
  return b.first(size_t(end - b.begin()));
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// An empty text passes, so callers that need digits also test the length.
bool allHexDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isHexDigit); }

// Hexadecimal digit pairs to bytes; the text must hold an even number of hex digits.
Bytes hexToBytes(std::string_view s) {
  Bytes out(s.size() / 2);
  // The conversion result is not looked at here, which is why callers run allHexDigits first.
  // "A0A1" becomes the two bytes A0 A1.
  for (size_t i = 0; i < out.size(); ++i) std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, out[i], 16);
  return out;
}

// A whole text as an unsigned number of at most `bits` bits: digits of `base` only, no sign,
// no blanks, not empty.
std::optional<uint64_t> parseUnsigned(std::string_view s, int base, unsigned bits) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // from_chars stops at the first character it cannot use, so the end pointer must reach the end
  // of the text; otherwise "80x" would pass as 80.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // The test for 64 comes first because shifting a 64-bit value by 64 is undefined. With 16 bits,
  // 65535 passes, while 65536 >> 16 is 1 and is refused.
  if (bits < 64 && v >> bits != 0) return std::nullopt;
  return v;
}

// Dotted decimal with four numbers 0–255, no leading zeros, nothing else.
std::optional<Bytes> parseIpv4(std::string_view s) {
  Bytes out;
  while (out.size() < 4) {
    size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    // Checked before parsing, because parseUnsigned accepts leading zeros: "01" would otherwise
    // read as 1. A single "0" is allowed.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto v = parseUnsigned(part, 10, 8);
    if (!v) return std::nullopt;
    out.push_back(uint8_t(*v));
    // A dot must follow the first three numbers and must not follow the fourth. "1.2.3" fails at
    // its third number for lack of a dot, "1.2.3.4." at its fourth for having one.
    if ((dot == std::string_view::npos) != (out.size() == 4)) return std::nullopt;
    if (dot != std::string_view::npos) s.remove_prefix(dot + 1);
  }
  return out;
}

Bytes littleEndianBytes(uint64_t v, size_t width) {
  Bytes out(width, 0);
  // The bound of 8 keeps the shift below 64; bytes of a wider field stay 0. 0xB7E8 at width 4
  // gives E8 B7 00 00.
  for (size_t i = 0; i < width && i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
  return out;
}

Result<uint64_t> encodeNumber(std::string_view text, int base, unsigned bits) {
  auto v = parseUnsigned(text, base, bits);
  if (!v) return fail(errorf("请输入有效的 %d 进制数值（%d 位）", base, int(bits)));
  return *v;
}

// A domain text's length limit: the field's width, less one for the VXA server domain, whose
// field keeps room for a terminating zero byte.
size_t domainLimit(const SerialRegisterField& field) {
  return field.ID == "serverDomain" ? field.Width - 1 : field.Width;
}

bool isDomainChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The domain length as read, or 0 when its words are not in the table.
uint32_t domainLength(const SerialRegisterField& field, const RegisterWords& words) {
  const SerialRegisterField* length = domainLengthField(field);
  if (length == nullptr) return 0;
  for (uint32_t w : wordOffsets(length->Offset, length->Width)) {
    // One missing word is enough to give 0, since registerBytes would read its bytes as 0 and
    // yield a wrong partial length.
    if (!words.contains(w)) return 0;
  }
  return leadingNumber(registerBytes(words, length->Offset, length->Width));
}

std::string decodePassword(ByteView b) {
  std::string_view text = asText(b);
  // Tested first, so a stored password of hex characters is shown unchanged, including its letter
  // case. Bytes 0x00 and 0xFF are not hex characters, so blank fields go on to the next test.
  if (allHexDigits(text) && text.size() % 2 == 0) return std::string(text);
  if (std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0xFF; }) ||
      std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0x00; })) {
    return "";
  }
  // Other contents are shown as raw bytes behind a marker. The blank and the space keep this form
  // from passing the encoder's 32-digit check if it is submitted again.
  return "HEX " + hexCompact(b);
}

}  // namespace

std::vector<uint32_t> wordOffsets(uint32_t offset, uint32_t width) {
  std::vector<uint32_t> out;
  // Computed in 64 bits so that a range ending near the top of the 32-bit space does not wrap and
  // end the loop early.
  uint64_t end = uint64_t(offset) + width;
  for (uint64_t w = offset - offset % kRegisterWordBytes; w < end; w += kRegisterWordBytes) {
    out.push_back(uint32_t(w));
  }
  return out;
}

Bytes registerBytes(const RegisterWords& words, uint32_t offset, uint32_t width) {
  Bytes out(width, 0);
  for (uint32_t i = 0; i < width; ++i) {
    uint32_t k = offset + i;
    // k is split into its word and its place in it: 0x1D6 is found in word 0x1D4 as bits 16 to 23.
    auto it = words.find(k - k % kRegisterWordBytes);
    if (it != words.end()) out[i] = uint8_t(it->second >> (8 * (k % kRegisterWordBytes)));
  }
  return out;
}

void putRegisterBytes(RegisterWords& words, uint32_t offset, ByteView bytes) {
  for (uint32_t i = 0; i < bytes.size(); ++i) {
    uint32_t k = offset + i;
    uint32_t shift = 8 * (k % kRegisterWordBytes);
    uint32_t& word = words[k - k % kRegisterWordBytes];
    // Clears one byte and then sets it. For offset 0x1D1 the shift is 8, so the word is masked
    // with 0xFFFF00FF and its three neighbours survive.
    word = (word & ~(0xFFu << shift)) | (uint32_t(bytes[i]) << shift);
  }
}

std::string decodeRegisterField(const SerialRegisterField& field, const RegisterWords& words) {
  Bytes bytes = registerBytes(words, field.Offset, field.Width);
  // b and number are views into bytes, which must stay alive and keep its size until the text is
  // built.
  ByteView b = bytes;
  ByteView number = b.first(std::min(b.size(), kNumberBytes));
  switch (formatOf(field.Format)) {
    case Format::Ip: {
      Bytes ip(number.begin(), number.end());
      ip.resize(4, 0);
      return formatMessage("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    }
    case Format::Hex:
      // Two digits per byte, highest byte first, so the stored bytes E8 B7 00 00 show as 0000B7E8.
      return formatMessage("%0*X", int(2 * number.size()), leadingNumber(number));
    case Format::Version:
      return hexBytes(number);
    case Format::Uuid:
    case Format::Key:
      return hexCompact(b);
    case Format::Mac:
      return hostMacText(leadingNumber(b));
    case Format::Text:
      return gbkDecode(untilTerminator(b));
    case Format::Domain: {
      ByteView text = untilTerminator(b);
      uint32_t length = domainLength(field, words);
      // A length at or above the width is ignored, leaving the terminator alone to end the text. A
      // length of 0 gives an empty text.
      if (length < field.Width && length < text.size()) text = text.first(length);
      return toValidUtf8(text);
    }
    case Format::Password:
      return decodePassword(b);
    case Format::Port:
    case Format::Uint:
    case Format::MqttMode:
      break;
  }
  return std::to_string(leadingNumber(b));
}

Result<Bytes> encodeRegisterField(const SerialRegisterField& field, std::string_view text) {
  const size_t width = field.Width;
  const Format format = formatOf(field.Format);
  switch (format) {
    case Format::Ip: {
      auto ip = parseIpv4(text);
      if (!ip) return fail("请输入有效的 IPv4 地址");
      ip->resize(width, 0);
      return *ip;
    }
    case Format::Hex: {
      if (text.starts_with("0x")) text.remove_prefix(2);
      if (text.starts_with("0X")) text.remove_prefix(2);
      auto v = encodeNumber(text, 16, unsigned(8 * width));
      if (!v) return fail(v.error());
      // Compared as a number, so "0x00000000" is refused as well as "0".
      if (field.ID == "mqttID" && *v == 0) return fail("不能为 0");
      return littleEndianBytes(*v, width);
    }
    case Format::MqttMode: {
      auto v = encodeNumber(text, 10, unsigned(8 * width));
      if (!v) return fail(v.error());
      // The width check in encodeNumber has already run, so at width 1 "256" gets the number
      // message and "4" gets this one.
      if (*v < 1 || *v > 3) return fail("地址模式须为 1、2 或 3");
      return littleEndianBytes(*v, width);
    }
    case Format::Version:
    case Format::Uuid:
      return fail(errorf("字段无效、只读或重复：%s", field.ID));
    case Format::Mac: {
      std::string digits;
      std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return c != ':' && c != '-'; });
      Bytes mac;
      if (digits.size() == 12 && allHexDigits(digits)) mac = hexToBytes(digits);
      // The size test must come first: mac is still empty when the digits were bad, and std::equal
      // would then read past its end.
      if (mac.size() != 6 || !std::equal(std::begin(kMacPrefix), std::end(kMacPrefix), mac.begin())) {
        return fail("请输入以 34:D0 开头的六字节 MAC 地址");
      }
      // Only the four bytes after the fixed prefix are stored; decoding supplies the prefix again
      // through hostMacText.
      Bytes stored(mac.begin() + 2, mac.end());
      stored.resize(width, 0);
      return stored;
    }
    case Format::Text: {
      auto gbk = gbkEncode(text);
      // A zero character is refused because decoding stops at the first 0x00 and would lose the
      // rest.
      if (!gbk || text.find('\0') != std::string_view::npos) return fail("请输入可用 GBK 编码的文本");
      // The limit counts GBK bytes, not characters or UTF-8 bytes; a Chinese character normally
      // takes two.
      if (gbk->size() > width) return fail(errorf("最多 %d 字节", int(width)));
      gbk->resize(width, 0);
      return *gbk;
    }
    case Format::Domain: {
      // An empty text passes and is stored as zeros, which clears the field.
      if (!std::all_of(text.begin(), text.end(), isDomainChar)) {
        return fail("请输入域名，使用字母、数字、点或连字符");
      }
      if (text.size() > domainLimit(field)) return fail(errorf("最多 %d 字节", int(domainLimit(field))));
      Bytes stored(asBytes(text).begin(), asBytes(text).end());
      stored.resize(width, 0);
      return stored;
    }
    case Format::Key:
    case Format::Password: {
      if (text.size() != kKeyDigits || !allHexDigits(text)) return fail("请输入 32 个十六进制字符");
      // The key is stored as the 16 bytes it denotes, the password as its 32 characters.
      Bytes stored = format == Format::Key ? hexToBytes(text) : Bytes(asBytes(text).begin(), asBytes(text).end());
      stored.resize(width, 0);
      return stored;
    }
    case Format::Port:
    case Format::Uint:
      break;
  }
  // A port stays within 16 bits even in a four-byte field, where the upper two bytes become 0.
  // Other numbers may use the full width.
  unsigned bits = format == Format::Port ? kPortBits : unsigned(8 * width);
  auto v = encodeNumber(text, 10, bits);
  if (!v) return fail(v.error());
  return littleEndianBytes(*v, width);
}
