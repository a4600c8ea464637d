/*
 * Checks the codec from three sides: the word layout, the decoding of raw bytes, and the encoding
 * of user text, followed by a round trip through both. Most tests walk a table of cases, look the
 * field up by its id and compare with the expected text, bytes or message. The raw bytes are
 * placed with putRegisterBytes, so the decoding tests also depend on the layout functions. Field
 * offsets and widths come from the real field table, and changing that table can break cases here.
 */
#include "serialhost/register_codec.h"

#include <gtest/gtest.h>

namespace {

const SerialRegisterField& field(std::string_view id) {
  const SerialRegisterField* f = findRegisterField(id);
  EXPECT_NE(f, nullptr) << id;
  return *f;
}

// Builds a field's stored content: the characters of s, then fill up to width. A longer s would be
// cut. A fill of 0xFF exercises the second terminator value.
Bytes text(std::string_view s, size_t width, uint8_t fill = 0) {
  Bytes b(asBytes(s).begin(), asBytes(s).end());
  b.resize(width, fill);
  return b;
}

}  // namespace

TEST(RegisterWordsLayout, OffsetsAndBytes) {
  EXPECT_EQ(wordOffsets(0x01D1, 1), std::vector<uint32_t>{0x01D0});
  // 64 bytes from 0x185 end before 0x1C5. The start is not aligned, so they touch words 0x184 to
  // 0x1C4, which is 17 words rather than 16.
  EXPECT_EQ(wordOffsets(0x0185, 64).size(), 17u);
  EXPECT_EQ(wordOffsets(0x0185, 64).front(), 0x0184u);
  EXPECT_EQ(wordOffsets(0x0185, 64).back(), 0x01C4u);
  EXPECT_EQ(wordOffsets(0x0228, 32), (std::vector<uint32_t>{0x228, 0x22C, 0x230, 0x234, 0x238, 0x23C, 0x240, 0x244}));

  RegisterWords words = {{0x01D0, 0x44332211}, {0x01D4, 0x88776655}};
  // The range crosses a word boundary: three bytes come from the upper part of the first word and
  // 0x55 is the lowest byte of the second.
  EXPECT_EQ(hexBytes(registerBytes(words, 0x01D1, 4)), "22 33 44 55");
  EXPECT_EQ(hexBytes(registerBytes(words, 0x01D6, 4)), "77 88 00 00") << "missing words read as zero";
}

TEST(DecodeRegisterField, EveryFormat) {
  // Bytes A0 to AF differ from each other, so a swapped or dropped byte would show in the expected
  // text.
  Bytes key(16);
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
  struct Case {
    const char* id;
    // Where the bytes are placed, which can be the start of the containing word instead of the
    // field's own offset. The tftpPort and tftpTime cases share the same four bytes: 45 00 reads
    // as 69 and 34 12 as 4660, which shows that each field takes only its own half.
    uint32_t at;
    Bytes bytes;
    std::string want;
  } cases[] = {
      {"ip", 0x00, {192, 168, 1, 10}, "192.168.1.10"},
      {"mask", 0x08, {0xFF, 0xFF, 0xFF, 0xFF}, "255.255.255.255"},
      {"port", 0x04, {0x8A, 0x13, 0x01, 0x00}, "70538"},  // a 4-byte port field shows all 4 bytes
      {"tftpPort", 0x180, {0x45, 0x00, 0x34, 0x12}, "69"},
      {"tftpTime", 0x180, {0x45, 0x00, 0x34, 0x12}, "4660"},
      {"dhcp", 0x30, {0x02, 0x01, 0x00, 0x09}, "2"},
      {"useConfiguredIP", 0x30, {0x02, 0x01, 0x00, 0x09}, "1"},
      {"offlineTime", 0x34, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {"project", 0x38, {0x34, 0x12, 0x00, 0x00}, "00001234"},
      {"mqttID", 0x1CC, {0xE8, 0xB7, 0x00, 0x00}, "0000B7E8"},
      {"firmware", 0x3C, {0x01, 0x02, 0x0A, 0xFF}, "01 02 0A FF"},
      {"deviceUUID", 0x24C, {1, 2, 3, 4, 5, 6, 7, 0xAB}, "01020304050607AB"},
      {"mac", 0x14, {0x12, 0x34, 0x56, 0x78}, "34:D0:12:34:56:78"},
      {"mqttMode", 0x1D0, {0x03, 0x0B, 0, 0}, "3"},
      {"mqttDomainLength", 0x1D0, {0x03, 0x0B, 0, 0}, "11"},
      {"roomNote", 0x120, text("\xD6\xD0\xCE\xC4 801", 96), "中文 801"},
      {"roomNumberNote", 0x100, text("801", 16, 0xFF), "801"},
      {"roomTypeNote", 0x110, text("ABCDEFGHIJKLMNOP", 16), "ABCDEFGHIJKLMNOP"},
      {"roomNote", 0x120, text("A\xFF" "B", 96), "A"},
      {"mqttKey", 0x218, key, "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"},
      {"mqttPassword", 0x228, text("00112233445566778899aabbccddeeff", 32), "00112233445566778899aabbccddeeff"},
      {"mqttPassword", 0x228, Bytes(32, 0xFF), ""},
      {"mqttPassword", 0x228, Bytes(32, 0x00), ""},
      {"mqttPassword", 0x228, text("abcd", 32), "HEX 61626364" + std::string(56, '0')},
  };

  // A fresh table for each case keeps bytes of an earlier one from leaking into the next. The
  // password cases follow the decoder's branches: hex characters, all 0xFF, all 0x00, and "abcd"
  // padded with zeros, which is not all hex digits and so appears as HEX with 64 digits.
  for (const Case& c : cases) {
    RegisterWords words;
    putRegisterBytes(words, c.at, c.bytes);
    EXPECT_EQ(decodeRegisterField(field(c.id), words), c.want) << c.id << " " << hexBytes(c.bytes);
  }

  // "bits" is not a known format name, so the field is read as a number: its two bytes are 02 01,
  // and 0x0102 is 258.
  SerialRegisterField unknown{"x", "g", "x", "bits", "", 0x40, 2};
  EXPECT_EQ(decodeRegisterField(unknown, {{0x40, 0x00000102}}), "258") << "unknown formats are numbers";
}

// The shown text ends at the terminator or at the stored length, whichever comes first, provided
// the length is below the width of 64. With length 5 "broker.example" becomes "broke"; with 40 the
// zero padding ends it after 14 characters; 200 is ignored. In the last case 0xFF ends the text,
// and the lone 0xC3 turns into the replacement character EF BF BD.
TEST(DecodeRegisterField, DomainStopsAtItsLengthField) {
  struct Case {
    const char* name;
    std::optional<uint8_t> length;  // nullopt: the length word was not read
    Bytes domain;
    std::string want;
  } cases[] = {
      {"length shorter than text", 5, text("broker.example", 64), "broke"},
      {"length equals text", 14, text("broker.example", 64), "broker.example"},
      {"length longer than text", 40, text("broker.example", 64), "broker.example"},
      {"length zero", 0, text("broker.example", 64), ""},
      {"length not below width", 200, text(std::string(64, 'a'), 64), std::string(64, 'a')},
      {"length not read", std::nullopt, text("broker.example", 64), ""},
      {"not UTF-8", 4, text("a\xC3z\xFF", 64), "a\xEF\xBF\xBDz"},
  };
  for (const Case& c : cases) {
    RegisterWords words;
    putRegisterBytes(words, 0x1D8, c.domain);
    // The length is the second byte of word 0x1D0, after the mode byte. When it is absent the word
    // is not added at all, which differs from a stored 0 in the table but decodes to the same
    // empty text.
    if (c.length) putRegisterBytes(words, 0x1D0, Bytes{0x01, *c.length, 0, 0});
    EXPECT_EQ(decodeRegisterField(field("mqttDomain"), words), c.want) << c.name;
  }
}

TEST(EncodeRegisterField, ValuesAndMessages) {
  struct Case {
    const char* id;
    std::string text;
    // One column serves both outcomes; the loop below decides by the result which of the two it is
    // compared with.
    std::string want;  // hexBytes of the stored bytes, or the error text
  } cases[] = {
      {"ip", "192.168.1.10", "C0 A8 01 0A"},
      {"ip", "0.0.0.0", "00 00 00 00"},
      {"ip", "192.168.1", "请输入有效的 IPv4 地址"},
      {"ip", "192.168.1.256", "请输入有效的 IPv4 地址"},
      {"ip", "192.168.01.1", "请输入有效的 IPv4 地址"},
      {"ip", "1.2.3.4.", "请输入有效的 IPv4 地址"},
      {"ip", " 1.2.3.4", "请输入有效的 IPv4 地址"},
      {"ip", "", "请输入有效的 IPv4 地址"},
      {"port", "65535", "FF FF 00 00"},
      {"port", "65536", "请输入有效的 10 进制数值（16 位）"},
      {"port", "-1", "请输入有效的 10 进制数值（16 位）"},
      {"port", "+1", "请输入有效的 10 进制数值（16 位）"},
      {"tftpPort", "69", "45 00"},
      {"dhcp", "255", "FF"},
      {"dhcp", "256", "请输入有效的 10 进制数值（8 位）"},
      {"tftpTime", "65536", "请输入有效的 10 进制数值（16 位）"},
      {"offlineTime", "4294967295", "FF FF FF FF"},
      {"offlineTime", "4294967296", "请输入有效的 10 进制数值（32 位）"},
      {"room", "", "请输入有效的 10 进制数值（32 位）"},
      {"room", " 801", "请输入有效的 10 进制数值（32 位）"},
      {"project", "0000B7E8", "E8 B7 00 00"},
      {"project", "0xB7E8", "E8 B7 00 00"},
      {"project", "0XB7E8", "E8 B7 00 00"},
      {"project", "b7e8", "E8 B7 00 00"},
      {"project", "0", "00 00 00 00"},
      {"project", "100000000", "请输入有效的 16 进制数值（32 位）"},
      {"project", "0x", "请输入有效的 16 进制数值（32 位）"},
      {"project", "0xG", "请输入有效的 16 进制数值（32 位）"},
      {"mqttID", "0", "不能为 0"},
      {"mqttID", "0x00000000", "不能为 0"},
      {"mqttID", "0000B7E8", "E8 B7 00 00"},
      {"mqttMode", "3", "03"},
      {"mqttMode", "0", "地址模式须为 1、2 或 3"},
      {"mqttMode", "4", "地址模式须为 1、2 或 3"},
      {"mqttMode", "256", "请输入有效的 10 进制数值（8 位）"},
      {"mac", "34:d0:12:34:56:78", "12 34 56 78"},
      {"mac", "34-D0-12-34-56-78", "12 34 56 78"},
      {"mac", "34D012345678", "12 34 56 78"},
      {"mac", "00:11:22:33:44:55", "请输入以 34:D0 开头的六字节 MAC 地址"},
      {"mac", "34 D0 12 34 56 78", "请输入以 34:D0 开头的六字节 MAC 地址"},
      {"mac", "34:D0:12:34:56", "请输入以 34:D0 开头的六字节 MAC 地址"},
      {"mac", "34:D0:12:34:56:7G", "请输入以 34:D0 开头的六字节 MAC 地址"},
      {"roomNumberNote", "801 房", "38 30 31 20 B7 BF 00 00 00 00 00 00 00 00 00 00"},
      {"roomNumberNote", "0123456789ABCDEF", "30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46"},
      {"roomNumberNote", "0123456789ABCDEFG", "最多 16 字节"},
      {"roomNumberNote", "一二三四五六七八九", "最多 16 字节"},
      {"roomNumberNote", std::string("a\0b", 3), "请输入可用 GBK 编码的文本"},
      {"roomNumberNote", "😀", "请输入可用 GBK 编码的文本"},
      {"roomNumberNote", "\xFF", "请输入可用 GBK 编码的文本"},
      {"tftpDomain", "", hexBytes(Bytes(64, 0))},
      {"tftpDomain", "bad_domain", "请输入域名，使用字母、数字、点或连字符"},
      {"tftpDomain", "log example", "请输入域名，使用字母、数字、点或连字符"},
      {"tftpDomain", "域名.cn", "请输入域名，使用字母、数字、点或连字符"},
      {"serverDomain", std::string(63, 'a'), hexBytes(text(std::string(63, 'a'), 64))},
      {"serverDomain", std::string(64, 'a'), "最多 63 字节"},
      {"mqttDomain", std::string(64, 'a'), hexBytes(text(std::string(64, 'a'), 64))},
      {"mqttDomain", std::string(65, 'a'), "最多 64 字节"},
      {"mqttKey", "a0a1a2a3a4a5a6a7a8a9AAABACADAEAF", "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"},
      {"mqttKey", std::string(31, 'a'), "请输入 32 个十六进制字符"},
      {"mqttKey", "0x" + std::string(30, 'a'), "请输入 32 个十六进制字符"},
      {"mqttPassword", "00112233445566778899aabbccddeeFF",
       hexBytes(asBytes(std::string_view("00112233445566778899aabbccddeeFF")))},
      {"mqttPassword", std::string(33, '1'), "请输入 32 个十六进制字符"},
      {"mqttPassword", "secretsecretsecretsecretsecret12", "请输入 32 个十六进制字符"},
      {"firmware", "01 02 03 04", "字段无效、只读或重复：firmware"},
      {"deviceUUID", "0102030405060708", "字段无效、只读或重复：deviceUUID"},
  };
  // Many cases sit on either side of a limit: 65535 and 65536 for a port, 63 and 64 characters for
  // serverDomain, 64 and 65 for mqttDomain. Nine Chinese characters fail a 16-byte field because
  // they need 18 bytes in GBK. The text with a zero character is built with an explicit length of
  // 3, since the literal alone would end at the zero.
  for (const Case& c : cases) {
    const SerialRegisterField& f = field(c.id);
    auto got = encodeRegisterField(f, c.text);
    if (got) {
      // The size is checked apart from the content, because callers write the returned bytes as
      // they are and padding is part of the result.
      EXPECT_EQ(got->size(), f.Width) << c.id;
      EXPECT_EQ(hexBytes(*got), c.want) << c.id << " " << c.text;
    } else {
      EXPECT_EQ(got.error().message(), c.want) << c.id << " " << c.text;
    }
  }

  SerialRegisterField unknown{"x", "g", "x", "bits", "", 0x40, 2};
  // The unknown format is encoded as a decimal number too, limited by the width: two bytes allow
  // 16 bits, so 65536 is one too many.
  EXPECT_EQ(hexBytes(*encodeRegisterField(unknown, "258")), "02 01");
  EXPECT_EQ(encodeRegisterField(unknown, "65536").error().message(), "请输入有效的 10 进制数值（16 位）");
}

// The shown text may differ from what was typed. Hex numbers are padded to the full width and lose
// their prefix, and MAC addresses get colons and capitals. The key comes back in capitals because
// it is stored as bytes, while the password keeps its lower case because its characters are
// stored.
TEST(EncodeRegisterField, WrittenValuesReadBackAsTheirNormalForm) {
  struct Case {
    const char* id;
    std::string text, shown;
  } cases[] = {
      {"gateway", "10.0.0.254", "10.0.0.254"},
      {"serverPort", "8080", "8080"},
      {"rent", "0x1", "00000001"},
      {"mac", "34-d0-0a-0b-0c-0d", "34:D0:0A:0B:0C:0D"},
      {"roomNote", "豪华大床房，靠窗", "豪华大床房，靠窗"},
      {"mqttKey", std::string(32, 'f'), std::string(32, 'F')},
      {"mqttPassword", std::string(32, 'f'), std::string(32, 'f')},
      {"mqttMode", "2", "2"},
  };
  for (const Case& c : cases) {
    const SerialRegisterField& f = field(c.id);
    auto bytes = encodeRegisterField(f, c.text);
    // Stops the test on a refused text, since the next lines dereference the result.
    ASSERT_TRUE(bytes.has_value()) << c.id;
    RegisterWords words;
    putRegisterBytes(words, f.Offset, *bytes);
    EXPECT_EQ(decodeRegisterField(f, words), c.shown) << c.id;
  }
}
