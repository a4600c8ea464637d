/*
 * Tests parseHex on records built by hexRecord and on files written by objcopy. The hand-made
 * cases cover address arithmetic, text layout, the line number in errors and the exact size
 * limits, with values chosen to fall on or just past each boundary. The objcopy test checks the
 * reader against an independent writer, so a mistake shared by hexRecord and parseHex would not go
 * unseen.
 */
#include "bootloader/hex_file.h"
#include "bootloader/hex_record_testing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

Bytes filled(size_t n, uint8_t first) {
  Bytes b(n);
  // Values count up from first and wrap after 0xFF.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
  return b;
}

const std::string kEof = ":00000001FF\n";

Result<HexImage> parse(const std::string& text) { return parseHex(asBytes(text)); }

}  // namespace

TEST(ParseHex, FillsGapsWithZerosAndKeepsTheFirstAddress) {
  // Records at 0x0800 and 0x0810 end at 0x0820; the third stands at 0x0830 after a 0x10 gap.
  auto image = parse(hexRecord(0, 0x0800, filled(16, 0x00)) + hexRecord(0, 0x0810, filled(16, 0x10)) +
                     hexRecord(0, 0x0830, filled(16, 0x30)) + kEof);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->start, 0x0800u);
  ASSERT_EQ(image->data.size(), 0x40u);
  for (size_t i = 0; i < 0x40; ++i) {
    // The records are filled so that each byte equals its offset in the image, which makes a
    // shifted or lost byte show up. Only the gap at 0x20 to 0x2F reads as zero.
    uint8_t want = (i >= 0x20 && i < 0x30) ? 0 : uint8_t(i);
    ASSERT_EQ(image->data[i], want) << "offset " << i;
  }
}

TEST(ParseHex, AddressRecords) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t start;
  };
  // Every case ends in the same two data bytes, so only the start address tells them apart. A
  // segment base is shifted by 4 bits, 0x1234 giving 0x12340, and a linear one by 16. If the empty
  // data record counted, its case would start at 0 and hold 0x100 zeros before the data.
  const Case cases[] = {
      {"extended linear", hexRecord(4, 0, {0x08, 0x00}) + hexRecord(0, 0x0000, {1, 2}), 0x08000000},
      {"extended segment", hexRecord(2, 0, {0x12, 0x34}) + hexRecord(0, 0x0010, {1, 2}), 0x12340 + 0x10},
      {"linear clears segment", hexRecord(2, 0, {0x10, 0x00}) + hexRecord(4, 0, {0x00, 0x02}) + hexRecord(0, 0x0004, {1, 2}),
       0x00020004},
      {"segment clears linear", hexRecord(4, 0, {0x08, 0x00}) + hexRecord(2, 0, {0x00, 0x10}) + hexRecord(0, 0x0004, {1, 2}),
       0x00000104},
      {"start records ignored", hexRecord(3, 0, {0, 0, 0x10, 0}) + hexRecord(5, 0, {8, 0, 0, 0}) + hexRecord(0, 0x20, {1, 2}),
       0x20},
      {"empty data record ignored", hexRecord(0, 0x0000) + hexRecord(0, 0x0100, {1, 2}), 0x100},
  };
  for (const Case& c : cases) {
    auto image = parse(c.text + kEof);
    ASSERT_TRUE(image.has_value()) << c.name << ": " << image.error().message();
    EXPECT_EQ(image->start, c.start) << c.name;
    EXPECT_EQ(image->data, (Bytes{1, 2})) << c.name;
  }
}

TEST(ParseHex, TextLayout) {
  // BOM, CR LF, blank and indented lines (Unicode white space too), lower-case digits; anything
  // after the end record is never read.
  std::string lower = hexRecord(0, 0x10, {0xAB, 0xCD});
  // The cast matters because std::tolower is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  // The record's own line feed is cut off so that a no-break space and CR LF can follow it.
  std::string text =
      "\xEF\xBB\xBF"
      "\r\n  \t\r\n  " +
      lower.substr(0, lower.size() - 1) + " \u00A0\r\n" + kEof + "garbage after the end\n";
  auto image = parse(text);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->start, 0x10u);
  EXPECT_EQ(image->data, (Bytes{0xAB, 0xCD}));

  // The last line needs no line end.
  auto noFinalNewline = parse(hexRecord(0, 0, {7}) + ":00000001FF");
  ASSERT_TRUE(noFinalNewline.has_value());
  EXPECT_EQ(noFinalNewline->data, Bytes{7});
}

TEST(ParseHex, ErrorsNameTheLine) {
  const std::string data = hexRecord(0, 0x0100, filled(16, 0));
  auto badSum = data;
  // The character before the line feed is the checksum's last digit. Changing that digit alone
  // leaves the count right, so only the sum can fail.
  badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
  const std::string fourGiB = hexRecord(4, 0, {0xFF, 0xFF});
  struct Case {
    const char* name;
    std::string text;
    int line;
  };
  // Blank lines count, so a leading one moves the reported line down by one. In "count disagrees"
  // the bytes still sum to zero, leaving the count of 2 against one data byte as the only fault.
  // The 4 GiB case ends at 0xFFFFFFFE + 2, and the span case puts its second byte at 0x04000000,
  // making 64 MiB plus one.
  const Case cases[] = {
      {"no colon", data + "00000001FF\n", 2},
      {"odd digit count", data + ":00000001F\n", 2},
      {"fewer than five bytes", "\n" + data + ":000001FF\n", 3},
      {"count disagrees", ":0200000001FD\n", 1},
      {"checksum", badSum, 1},
      {"non-hex digit", ":0G000001FF\n", 1},
      {"address below the end", data + hexRecord(0, 0x010F, {1}) + kEof, 2},
      {"end record before data", "\n" + kEof, 2},
      {"end record after empty data only", hexRecord(0, 0) + kEof, 2},
      {"end record with data", data + hexRecord(1, 0, {0}), 2},
      {"segment with one byte", hexRecord(2, 0, {1}) + data + kEof, 1},
      {"linear with three bytes", data + hexRecord(4, 0, {0, 1, 2}) + kEof, 2},
      {"beyond 4 GiB", fourGiB + hexRecord(0, 0xFFFE, {1, 2}) + kEof, 2},
      {"span above 64 MiB", hexRecord(0, 0, {1}) + hexRecord(4, 0, {0x04, 0x00}) + hexRecord(0, 0, {2}) + kEof, 3},
  };
  for (const Case& c : cases) {
    auto image = parse(c.text);
    ASSERT_FALSE(image.has_value()) << c.name;
    EXPECT_EQ(image.error().message(), "HEX 第 " + std::to_string(c.line) + " 行格式、地址或校验错误") << c.name;
  }
}

TEST(ParseHex, Limits) {
  // The last byte below 4 GiB is addressable.
  auto top = parse(hexRecord(4, 0, {0xFF, 0xFF}) + hexRecord(0, 0xFFFE, {1}) + kEof);
  ASSERT_TRUE(top.has_value()) << top.error().message();
  // One byte at 0xFFFFFFFE ends at 0xFFFFFFFF, the highest end address parseHex accepts.
  EXPECT_EQ(top->start, 0xFFFFFFFEu);

  // A span of exactly 64 MiB is allowed; gap filling makes it whole.
  auto span = parse(hexRecord(0, 0, {1}) + hexRecord(4, 0, {0x03, 0xFF}) + hexRecord(0, 0xFFFF, {2}) + kEof);
  ASSERT_TRUE(span.has_value()) << span.error().message();
  // The second byte stands at 0x03FFFFFF, so the image runs from 0 to exactly 0x04000000 bytes.
  EXPECT_EQ(span->data.size(), kMaxHexSpan);
  EXPECT_EQ(span->data.back(), 2);

  auto missingEnd = parse(hexRecord(0, 0, {1}) + "\n");
  ASSERT_FALSE(missingEnd.has_value());
  EXPECT_EQ(missingEnd.error().message(), "未找到文件结束符");
  auto empty = parse("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "未找到文件结束符");

  // The line is all spaces and would be skipped as blank after trimming, so the error proves that
  // length is checked first.
  auto longLine = parse(hexRecord(0, 0, {1}) + std::string(kMaxHexLine + 1, ' ') + "\n" + kEof);
  ASSERT_FALSE(longLine.has_value());
  EXPECT_EQ(longLine.error().message(), "HEX 第 2 行超过 65536 字节，无法读取");
  // With its CR this line is one byte above the limit, and passes because the CR is removed before
  // measuring.
  auto longestLine = parse(hexRecord(0, 0, {1}) + std::string(kMaxHexLine, ' ') + "\r\n" + kEof);
  EXPECT_TRUE(longestLine.has_value());
}

// Files written by GNU objcopy from random binaries at several load addresses (extended linear
// and extended segment records, start address records, records split at 64 KiB boundaries)
// read back as the binary at its load address.
TEST(ParseHex, ReadsObjcopyOutput) {
  // The process id keeps test runs going on at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("hex-objcopy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A fixed seed gives the same binaries on every run, so a failure can be repeated.
  std::mt19937 rng(20240501);
  struct Case {
    size_t size;
    uint32_t address;
  };
  // The larger cases cross 64 KiB boundaries at uneven places: 0x0800FFF8 does so after 8 bytes.
  // The last one also runs past 1 MiB, from 0x000F0000 to 0x001393E0.
  const Case cases[] = {
      {1, 0x08000000},     {16, 0}, {17, 0x1000}, {70000, 0x1000}, {200001, 0x0800FFF8}, {65536, 0x0000FFF0},
      {300000, 0x000F0000}};
  for (const Case& c : cases) {
    Bytes bin(c.size);
    for (auto& b : bin) b = uint8_t(rng());
    auto binPath = dir / "in.bin";
    auto hexPath = dir / "out.hex";
    // The temporary stream closes at the end of this statement, so the data is on file before
    // objcopy starts.
    std::ofstream(binPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(bin.data()), std::streamsize(bin.size()));
    std::ostringstream cmd;
    // Streaming a path puts quotes around it, which keeps a directory name with spaces in one
    // shell argument.
    cmd << "objcopy -I binary -O ihex --change-addresses 0x" << std::hex << c.address << " " << binPath << " "
        << hexPath;
    int rc = std::system(cmd.str().c_str());
    // std::system returns a wait status, so the exit code has to be unpacked before it is
    // compared.
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "objcopy failed (binutils installed?): " << cmd.str();
    std::ifstream in(hexPath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = parse(text);
    ASSERT_TRUE(image.has_value()) << cmd.str() << ": " << image.error().message();
    EXPECT_EQ(image->start, c.address) << cmd.str();
    EXPECT_TRUE(image->data == bin) << cmd.str();
  }
  std::filesystem::remove_all(dir);
}
