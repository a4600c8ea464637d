/*
 * Checks firmware reading from end to end by writing small files into a temporary folder and
 * comparing the resulting records, chunks and error messages. The fixture supplies that folder;
 * the tests of the version marker, verify data, hexadecimal fields and extensions work on values
 * in memory and do without it. Larger sets of inputs are tables whose loops print the row's name
 * or input on a mismatch, so a new case is usually one more row.
 */
#include "bootloader/firmware_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/crc16.h"
#include "base/digest.h"
#include "base/system_text_testing.h"
#include "base/temp_dir_testing.h"
#include "base/time_format.h"
#include "bootloader/hex_record_testing.h"

namespace {

class FirmwareFiles : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test writes files without a
  // folder.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::string write(const std::string& name, std::string_view content) { return tmp_.write(name, content); }

  // Must stay declared before dir_, whose initialiser calls tmp_.path(): members are initialised
  // in declaration order.
  TempDir tmp_{"firmware-image-"};
  const std::filesystem::path dir_ = tmp_.path();
};

}  // namespace

TEST_F(FirmwareFiles, BinIsPaddedToFourAndCutIntoChunksWithoutCopying) {
  // Five bytes, so three zeros of padding are needed. They leave the sum alone: 1 + 2 + 3 + 4 + 5
  // = 15, or 0000000F.
  const std::string content = "\x01\x02\x03\x04\x05";
  auto path = write("app.bin", content);
  // The blanks and the "0x" also exercise the trimming and prefix handling in number().
  auto image = Preview(path, " 0x08000000 ", 4);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->Path, path);
  EXPECT_EQ(image->Start, 0x08000000u);
  EXPECT_EQ(image->Size, 8);
  EXPECT_EQ(image->End, 0x08000008u);
  EXPECT_EQ(*image->Data, (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(image->Checksum, "0000000F");
  EXPECT_EQ(image->Version, "bin文件无版本信息！");
  EXPECT_EQ(image->LegacyVersion, 0);
  EXPECT_EQ(image->FileSize, 5);
  EXPECT_EQ(image->MD5, hexCompact(md5(asBytes(content))));  // of the file, not of the padded image
  EXPECT_EQ(image->Modified, dateTimeText(std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path))));

  ASSERT_EQ(image->Chunks.size(), 2u);
  EXPECT_EQ(image->Chunks[0].Address, 0x08000000u);
  EXPECT_EQ(image->Chunks[1].Address, 0x08000004u);
  // Comparing addresses rather than contents shows that the chunks are views into Data and not
  // copies.
  EXPECT_EQ(image->Chunks[0].Data.data(), image->Data->data());
  EXPECT_EQ(image->Chunks[1].Data.data(), image->Data->data() + 4);
  EXPECT_EQ(image->Chunks[1].Data.size(), 4u);

  // A copy shares the bytes; its chunks outlive the original.
  Image copy;
  {
    Image original = *image;
    copy = original;
  }
  // Releases the last other owner, since `original` is already gone; from here the bytes live
  // through `copy` alone.
  image = Image{};
  EXPECT_EQ(Bytes(copy.Chunks[1].Data.begin(), copy.Chunks[1].Data.end()), (Bytes{5, 0, 0, 0}));
}

TEST_F(FirmwareFiles, LastChunkHoldsTheRest) {
  auto path = write("app.dat", std::string(10, 'x'));
  // The 12 padded bytes split into 8 and 4, and the second piece starts at 0x100 + 8.
  auto image = parseFirmware(path, 0x100, 8);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  ASSERT_EQ(image->Chunks.size(), 2u);
  EXPECT_EQ(image->Chunks[0].Data.size(), 8u);
  EXPECT_EQ(image->Chunks[1].Address, 0x108u);
  EXPECT_EQ(image->Chunks[1].Data.size(), 4u);  // 10 bytes padded to 12
}

TEST_F(FirmwareFiles, HexFileBringsItsStartAndVersion) {
  const std::string marker = "ab***VXA_Bootloader_V12***cd";
  // The type 4 record supplies the upper half of the address, 0x0800, and the data record the
  // offset 0x1000, hence 0x08001000. The explicit length 2 keeps the zero byte, at which a plain
  // literal would end. The upper-case extension has to be recognised as well.
  auto path = write("firmware.HEX",
                    hexTextRecord(4, 0, std::string_view("\x08\x00", 2)) + hexTextRecord(0, 0x1000, marker) + ":00000001FF\n");
  // The start text is not hexadecimal, so the call would fail if it were read. A data length above
  // the image size gives a single chunk.
  auto image = Preview(path, "not read for HEX", 4096);
  ASSERT_TRUE(image.has_value()) << image.error().message();
  EXPECT_EQ(image->Start, 0x08001000u);
  EXPECT_EQ(image->Size, int64_t(marker.size()));  // no padding for HEX
  EXPECT_EQ(image->End, 0x08001000u + marker.size());
  EXPECT_EQ(image->Version, "VXA Bootloader V12");
  EXPECT_EQ(image->LegacyVersion, -1);
  ASSERT_EQ(image->Chunks.size(), 1u);

  auto ihex = Preview(write("firmware.ihex", hexTextRecord(0, 0, "1234") + ":00000001FF\n"), "", 4);
  ASSERT_TRUE(ihex.has_value()) << ihex.error().message();
  EXPECT_EQ(ihex->Version, "固件版本未知");
}

TEST_F(FirmwareFiles, Refusals) {
  const std::string bin = write("a.bin", "1234");
  // The last dot lies in the folder name, so the file counts as having no extension.
  const std::string noExtension = write("fw.hex/firmware", "1234");
  struct Case {
    const char* name;
    Result<Image> result;
    std::string message;
  };
  // Every Preview call runs while the table is built; the loop only compares. The length rows use
  // a valid start, because the start text is checked first. 100000000 is a valid number but needs
  // 33 bits, and FFFFFFFC plus 4 bytes would end one past the highest allowed End.
  const Case cases[] = {
      {"bin start not hex", Preview(bin, "GG", 4), "BIN 文件起始地址输入有误"},
      {"bin start above 32 bits", Preview(bin, "100000000", 4), "BIN 文件起始地址输入有误"},
      {"data length 0", Preview(bin, "0", 0), "数据长度必须为 4～4096 且为 4 的倍数"},
      {"data length 6", Preview(bin, "0", 6), "数据长度必须为 4～4096 且为 4 的倍数"},
      {"data length 4100", Preview(bin, "0", 4100), "数据长度必须为 4～4096 且为 4 的倍数"},
      {"unknown extension", Preview(write("a.txt", "1234"), "", 4), "请选择 HEX、IHEX、BIN 或 DAT 文件"},
      {"dot in a folder only", Preview(noExtension, "", 4), "请选择 HEX、IHEX、BIN 或 DAT 文件"},
      {"empty bin", Preview(write("e.bin", ""), "0", 4), "固件为空或超出地址范围"},
      {"bin beyond 4 GiB", Preview(bin, "FFFFFFFC", 4), "固件为空或超出地址范围"},
      {"hex error", Preview(write("b.hex", "\n:00000001FF\n"), "", 4), "HEX 第 2 行格式、地址或校验错误"},
      {"hex without end", Preview(write("c.hex", hexTextRecord(0, 0, "1234")), "", 4), "未找到文件结束符"},
      {"missing file", Preview((dir_ / "missing.bin").string(), "0", 4),
       "open " + (dir_ / "missing.bin").string() + ": " + missingFileText()},
  };
  for (const Case& c : cases) {
    // Fatal, because error() is read next and a successful result has none.
    ASSERT_FALSE(c.result.has_value()) << c.name;
    EXPECT_EQ(c.result.error().message(), c.message) << c.name;
  }
  auto top = Preview(bin, "FFFFFFFB", 4);  // ends exactly at 0xFFFFFFFF
  ASSERT_TRUE(top.has_value()) << top.error().message();
  EXPECT_EQ(top->End, 0xFFFFFFFFu);
  // The largest data length is accepted, even for a file much shorter than one chunk.
  EXPECT_TRUE(Preview(bin, "0", 4096).has_value());
}

TEST_F(FirmwareFiles, FileAbove64MiBIsRefusedUnread) {
  auto path = write("huge.bin", "");
  // One byte over is the smallest size refused, as the limit itself is still allowed.
  std::filesystem::resize_file(path, kMaxFirmwareFile + 1);  // sparse: costs no disk space
  auto image = Preview(path, "0", 4);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().message(), "固件文件过大");
}

TEST(BootloaderVersion, Marker) {
  struct Case {
    std::string text;
    std::string version;
    int legacy;
  };
  // The rows separate the text from the number. "V1.2", an empty number part and 99999999999,
  // which exceeds 32 signed bits, keep their text but give 0. "v 7 " keeps its blanks in the text
  // while the number is trimmed. A third underscore, another middle word or a missing delimiter
  // makes the whole marker unknown.
  const Case cases[] = {
      {"xx***VXA_Bootloader_V12***yy", "VXA Bootloader V12", -1},
      {"***VXA_Bootloader_V1.2***", "VXA Bootloader V1.2", 0},
      {"***VXA_Boot_V12***", "固件版本未知", 0},
      {"***VXA_bootLOADER_v 7 ***", "VXA bootLOADER v 7 ", -1},
      {"***A_Bootloader_V-3***", "A Bootloader V-3", -1},
      {"***A_Bootloader_V99999999999***", "A Bootloader V99999999999", 0},
      {"***A_Bootloader_***", "A Bootloader ", 0},
      {"***A_Bootloader_V1_2***", "固件版本未知", 0},
      {"***VXA_Bootloader_V12", "固件版本未知", 0},
      {"VXA_Bootloader_V12", "固件版本未知", 0},
      {"**VXA_Bootloader_V12***", "固件版本未知", 0},
  };
  for (const Case& c : cases) {
    BootloaderVersion v = bootloaderVersion(asBytes(c.text));
    EXPECT_EQ(v.text, c.version) << c.text;
    EXPECT_EQ(v.legacy, c.legacy) << c.text;
  }
}

TEST(Verification, HeaderAndBlockCrcs) {
  // Filled by hand, since verification reads just Start, End and Data.
  Image image;
  image.Start = 0x08000000;
  image.End = 0x08000009;
  const ByteView check = asBytes("123456789");
  image.Data = std::make_shared<const Bytes>(check.begin(), check.end());
  // Little-endian fields: start, end, then 00 10 for 4096. The last two bytes are 0x4B37, the
  // well-known CRC-16/MODBUS check value of "123456789".
  EXPECT_EQ(hexBytes(verification(4096, image)), "00 00 00 08 09 00 00 08 00 10 37 4B");

  // 10000 bytes in blocks of 4096: three CRCs, the last over the 1808 bytes left.
  Bytes big(10000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
  image.Data = std::make_shared<const Bytes>(big);
  Bytes v = verification(4096, image);
  // 10 header bytes and three CRCs of 2 bytes; the third sits at 10 + 2 * 2 = 14 and covers the
  // bytes from 8192 on.
  ASSERT_EQ(v.size(), 16u);
  EXPECT_EQ(le16(&v[8]), 4096);
  EXPECT_EQ(le16(&v[14]), crc16Modbus(ByteView(big).subspan(8192)));
}

TEST(Number, HexFields) {
  struct Case {
    std::string text;
    int bits;
    std::optional<uint64_t> value;
  };
  // The limit is on the value, not on the digits typed: "000000001" fits 8 bits while "100", which
  // is 256, does not. Signs, inner blanks and a second "0x" are refused. The last row has an
  // ideographic and a no-break space around it, which must be trimmed too.
  const Case cases[] = {
      {" 0X1f\t", 8, 31},           {"100", 8, std::nullopt},        {"ff", 8, 255},
      {"FFFFFFFF", 32, 0xFFFFFFFF}, {"100000000", 32, std::nullopt}, {"000000001", 8, 1},
      {"", 8, std::nullopt},        {"0x", 8, std::nullopt},         {"  ", 16, std::nullopt},
      {"g", 8, std::nullopt},       {"-1", 8, std::nullopt},         {"+1", 8, std::nullopt},
      {"0x0x1", 8, std::nullopt},   {"1 2", 8, std::nullopt},        {"FFFF", 16, 0xFFFF},
      {"\u3000 0x10\u00A0", 8, 16},
  };
  for (const Case& c : cases) {
    auto v = number(c.text, c.bits);
    EXPECT_EQ(v.has_value(), c.value.has_value()) << "'" << c.text << "'";
    // Guards both sides, so a row that disagrees is reported above without reading a value that is
    // not there.
    if (v && c.value) {
      EXPECT_EQ(*v, *c.value) << "'" << c.text << "'";
    }
  }
}

TEST(FileExtension, LastDotAfterTheLastSeparator) {
  // Both separators count on every platform, because the path is searched as plain text.
  EXPECT_EQ(fileExtension("C:\\fw\\App.HEX"), ".hex");
  EXPECT_EQ(fileExtension("/fw/app.bin.txt"), ".txt");
  EXPECT_EQ(fileExtension("/fw.v2/firmware"), "");
  EXPECT_EQ(fileExtension("C:\\fw.v2\\firmware"), "");
  EXPECT_EQ(fileExtension("firmware"), "");
}

TEST_F(FirmwareFiles, JsonRecordHasThePageMembersOnly) {
  // The start is hexadecimal although it has no prefix: "10" is 16, and four bytes later is 20.
  auto image = Preview(write("a.bin", "1234"), "10", 4);
  ASSERT_TRUE(image.has_value());
  Json j = *image;
  EXPECT_EQ(j["Start"], 16);
  EXPECT_EQ(j["End"], 20);
  EXPECT_EQ(j["Size"], 4);
  EXPECT_EQ(j["LegacyVersion"], 0);
  EXPECT_FALSE(j.contains("Chunks"));
  EXPECT_FALSE(j.contains("Data"));
  // The count catches a member added under a name the checks above do not know.
  EXPECT_EQ(j.size(), 10u);
}
