/*
 * Checks the file loaders, the frame validator, the announcement bytes and the choosers against
 * files written to a temporary folder. HEX text and configuration frames are built by helpers, and
 * faulty input comes from changing one thing in a good one, so that each expected message belongs
 * to a single check. Since the exact texts are compared, the cases also fix the order of the
 * checks wherever an input would fail more than one.
 */
#include "rcuupgrade/rcu_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/crc16.h"
#include "base/digest.h"
#include "base/temp_dir_testing.h"
#include "bootloader/hex_record_testing.h"
#include "rcuupgrade/config_frames_testing.h"

namespace {

// HEX text of `data` at `address`, in records of 16 bytes with extended linear records.
std::string hexText(uint32_t address, const Bytes& data) {
  std::string text;
  // No 16-bit upper half equals this value, so the first data record always gets an address record
  // before it, even at 0x1000.
  uint32_t upper = ~0u;
  for (size_t i = 0; i < data.size(); i += 16) {
    uint32_t a = address + uint32_t(i);
    if (a >> 16 != upper) {
      upper = a >> 16;
      text += hexRecord(4, 0, {uint8_t(upper >> 8), uint8_t(upper)});
    }
    // The last record is shorter when the size is not a multiple of 16.
    Bytes piece(data.begin() + i, data.begin() + std::min(i + 16, data.size()));
    // Only the low 16 bits go into the record; the upper half comes from the address record
    // written last.
    text += hexRecord(0, uint16_t(a), piece);
  }
  return text + ":00000001FF\n";
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 31 is odd, so the values repeat only after 256 bytes and a shifted or missing byte shows up in a
// comparison.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + 7);
  return b;
}

class RCUFiles : public ::testing::Test {
 protected:
  // Ends the test before its body if there is no temporary folder, as relative paths would
  // otherwise be written to the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::string write(const std::string& name, ByteView content) { return tmp_.write(name, content); }
  std::string write(const std::string& name, std::string_view text) { return tmp_.write(name, text); }

  TempDir tmp_{"rcu-files-"};
  // Initialised from tmp_, so it must stay declared after it.
  const std::filesystem::path dir_ = tmp_.path();
};

}  // namespace

TEST_F(RCUFiles, BinFirmwareUpToTheImageLimit) {
  // The largest image allowed: 822 full blocks and one of 511 bytes, hence the 823 below. One byte
  // more is refused in FirmwareRefusals.
  const Bytes data = pattern(421375);
  // The upper-case extension shows that the letter case does not matter.
  auto file = loadRCUFirmware(write("app.BIN", data));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->data, data);
  EXPECT_EQ(file->firmware.Size, 421375);
  EXPECT_EQ(file->firmware.Blocks, 823);
  EXPECT_EQ(file->firmware.MD5, hexCompact(md5(data)));
  EXPECT_EQ(file->firmware.Format, "BIN");
  EXPECT_EQ(file->firmware.Start, 0x1000u);
  EXPECT_FALSE(file->firmware.Config);

  Json j = file->firmware;
  // Fixes the text the page receives: keys in alphabetical order, and Start as the decimal 4096
  // for 0x1000.
  EXPECT_EQ(toJson(j), "{\"Blocks\":823,\"Config\":false,\"Format\":\"BIN\",\"MD5\":\"" + file->firmware.MD5 +
                           "\",\"Path\":\"" + file->firmware.Path + "\",\"Size\":421375,\"Start\":4096}");
}

TEST_F(RCUFiles, HexFirmwareIsConvertedFrom0x1000) {
  const Bytes data = pattern(1000);
  // The text is far longer than the 1000 bytes it describes, so the size and block count below can
  // only come from the converted image.
  const std::string text = hexText(0x1000, data);
  auto file = loadRCUFirmware(write("app.ihex", text));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->data, data);
  EXPECT_EQ(file->firmware.Size, 1000);
  EXPECT_EQ(file->firmware.Blocks, 2);
  EXPECT_EQ(file->firmware.MD5, hexCompact(md5(data)));  // of the image, not of the text
  EXPECT_EQ(file->firmware.Format, "HEX → APP 二进制");
  EXPECT_EQ(file->firmware.Start, 0x1000u);
}

TEST_F(RCUFiles, FirmwareRefusals) {
  // The folder carries an accepted extension, so it gets past that check and is refused for not
  // being a regular file.
  std::filesystem::create_directories(dir_ / "folder.bin");
  const std::string hugeHex = write("huge.hex", "");
  // Extends the empty file to one byte over the limit without writing the content. It is no valid
  // HEX, but the size is checked before the text is parsed.
  std::filesystem::resize_file(hugeHex, kMaxRCUHexFile + 1);
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  // The image of 500000 bytes takes about 1.4 MB as HEX text, so it passes the file limit and
  // fails only on the converted size. "v1.2/app" has a dot in the folder alone, which must not
  // count as an extension.
  const Case cases[] = {
      {"bin one byte too long", write("big.bin", pattern(421376)), "文件为空或超过大小限制"},
      {"empty bin", write("empty.bin", ""), "文件为空或超过大小限制"},
      {"folder", (dir_ / "folder.bin").string(), "文件为空或超过大小限制"},
      {"hex file above 4 MiB", hugeHex, "文件为空或超过大小限制"},
      {"hex at 0x08001000", write("high.hex", hexText(0x08001000, pattern(64))),
       "RCU APP HEX 须从 0x1000 开始，当前为 0x8001000"},
      {"hex image too large", write("large.hex", hexText(0x1000, pattern(500000))),
       "APP 二进制大小须为 1～421375 字节"},
      {"hex error unchanged", write("bad.hex", ":00000001FF\n"), "HEX 第 1 行格式、地址或校验错误"},
      {"double extension", write("app.bin.txt", "x"), "RCU 网络升级请选择主机 APP 的 HEX、IHEX 或 BIN 文件"},
      {"dot in a folder name", write("v1.2/app", "x"), "RCU 网络升级请选择主机 APP 的 HEX、IHEX 或 BIN 文件"},
      {"dat is no firmware", write("app.dat", "x"), "RCU 网络升级请选择主机 APP 的 HEX、IHEX 或 BIN 文件"},
      {"missing", (dir_ / "missing.bin").string(),
       "open " + (dir_ / "missing.bin").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    auto file = loadRCUFirmware(c.path);
    ASSERT_FALSE(file.has_value()) << c.name;
    EXPECT_EQ(file.error().message(), c.message) << c.name;
  }
}

TEST(ValidateRCUConfig, Frames) {
  // 13 bytes: the header and three content bytes. Several cases below change a copy of it or add
  // to it, and the offset 13 in a message is its end.
  const Bytes one = configFrame(1, 1, {0x11, 0x22, 0x33});
  Bytes badCRC = configFrame(2, 2, {5});
  // The last byte is the only content byte, so the header stays intact and the CRC check is what
  // fails.
  badCRC.back() ^= 1;
  Bytes longFrame = configFrame(1, 1, Bytes(1526, 0xAB));  // 1536 bytes in all
  Bytes tooLong = configFrame(1, 1, Bytes(1527, 0xAB));
  Bytes wrongMark = one;
  // The CRC is not computed anew, but the mark is checked first and decides the message.
  wrongMark[1] = 0xC1;
  Bytes beyondEnd = configFrame(2, 2, {1, 2, 3});
  // The frame claims 20 bytes and holds 13. As the last one in the file it reaches past the end,
  // which is found before its CRC is looked at.
  putLe16(&beyondEnd[2], 20);
  struct Case {
    const char* name;
    Bytes data;
    std::string message;  // "" = valid
  };
  // In "short tail" ten bytes remain where a frame needs 11, so the second frame counts as missing
  // and not as damaged. The last case adds 435188 zeros to 13 bytes, which makes 435201, one over
  // the limit.
  const Case cases[] = {
      {"one frame and zeros", concat({one, Bytes(100, 0)}), ""},
      {"three frames", concat({configFrame(1, 3, {1}), configFrame(2, 3, {2, 2}), configFrame(3, 3, {3})}), ""},
      {"longest frame", longFrame, ""},
      {"trailing data", concat({one, Bytes(5, 0), {1}}), "配置文件帧结束后存在无效数据（偏移 13）"},
      {"frame missing", concat({configFrame(1, 3, {1}), configFrame(2, 3, {2})}), "配置文件不完整，缺少第 3/3 帧"},
      {"short tail", concat({configFrame(1, 2, {1}), Bytes(10, 0)}), "配置文件不完整，缺少第 2/2 帧"},
      {"numbered 2 first", configFrame(2, 1, {1}), "配置文件第 1 帧序号或总数不一致"},
      {"total changes", concat({configFrame(1, 2, {1}), configFrame(2, 3, {1})}), "配置文件第 2 帧序号或总数不一致"},
      {"wrong mark", wrongMark, "配置文件第 1 帧头或长度无效（偏移 0）"},
      {"frame above 1536 bytes", tooLong, "配置文件第 1 帧头或长度无效（偏移 0）"},
      {"frame beyond the end", concat({configFrame(1, 2, {1}), beyondEnd}), "配置文件第 2 帧头或长度无效（偏移 11）"},
      {"crc", concat({configFrame(1, 2, {1}), badCRC}), "配置文件第 2 帧 CRC 校验失败"},
      {"no frames announced", configFrame(1, 0, {1}), "配置文件帧总数无效"},
      {"ten bytes", Bytes(10, 0), "配置文件长度无效"},
      {"above 435200 bytes", concat({one, Bytes(435200 - 13 + 1, 0)}), "配置文件长度无效"},
  };
  for (const Case& c : cases) {
    Status s = validateRCUConfig(c.data);
    if (c.message.empty()) {
      EXPECT_TRUE(s.has_value()) << c.name << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s.has_value()) << c.name;
      EXPECT_EQ(s.error().message(), c.message) << c.name;
    }
  }

  // A frame shorter than 11 bytes in its length field.
  Bytes shortLength = one;
  // Ten is the header alone. The data still holds 13 bytes, so only the stated length is at fault.
  putLe16(&shortLength[2], 10);
  Status s = validateRCUConfig(shortLength);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "配置文件第 1 帧头或长度无效（偏移 0）");
}

TEST_F(RCUFiles, ConfigFiles) {
  // Frames of 610 and 13 bytes and seven zeros make 630 bytes, or two blocks. The zeros count in
  // the size and in the MD5.
  const Bytes data = concat({configFrame(1, 2, pattern(600)), configFrame(2, 2, pattern(3)), Bytes(7, 0)});
  auto file = loadRCUConfig(write("room 101.DAT", data));
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->data, data);
  EXPECT_EQ(file->firmware.Size, int64_t(data.size()));
  EXPECT_EQ(file->firmware.Blocks, 2);
  EXPECT_EQ(file->firmware.MD5, hexCompact(md5(data)));
  EXPECT_EQ(file->firmware.Format, "DAT 配置文件");
  EXPECT_EQ(file->firmware.Start, 0u);
  EXPECT_TRUE(file->firmware.Config);

  struct Case {
    std::string path;
    std::string message;
  };
  // The files of 10 and 435201 bytes get the loader's own size message and not the validator's,
  // since the size is checked before the content is read.
  const Case cases[] = {
      {write("config.bin", data), "配置下发请选择 DAT 文件"},
      {write("small.dat", Bytes(10, 0)), "配置文件大小须为 11～435200 字节"},
      {write("big.dat", Bytes(435201, 0)), "配置文件大小须为 11～435200 字节"},
      {write("bad.dat", concat({configFrame(1, 1, {1}), {9}})), "配置文件帧结束后存在无效数据（偏移 11）"},
  };
  for (const Case& c : cases) {
    auto refused = loadRCUConfig(c.path);
    ASSERT_FALSE(refused.has_value()) << c.path;
    EXPECT_EQ(refused.error().message(), c.message) << c.path;
  }
}

TEST(RCUUpgradePayload, AddressPortRegroupedMD5AndBlocks) {
  const Bytes data = pattern(1025);
  Bytes payload = rcuUpgradePayload(*Ipv4Address::parse("192.168.1.10"), 50000, data);
  ASSERT_EQ(payload.size(), 24u);
  // 50000 is 0xC350, so the little-endian port reads 50 C3, while the address keeps its written
  // order.
  EXPECT_EQ(hexBytes(ByteView(payload).first(6)), "C0 A8 01 0A 50 C3");
  EXPECT_EQ(hexBytes(ByteView(payload).last(2)), "03 00");
  const auto digest = md5(data);
  // Within each group of four the index runs backwards: payload byte 6 is digest byte 3, byte 9 is
  // digest byte 0 and byte 10 is digest byte 7.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(payload[6 + i], digest[(i / 4) * 4 + 3 - i % 4]) << i;

  // MD5 of nothing is D4 1D 8C D9 8F 00 B2 04 E9 80 09 98 EC F8 42 7E; no blocks.
  EXPECT_EQ(hexBytes(rcuUpgradePayload(*Ipv4Address::parse("::ffff:10.0.0.2"), 69, {})),
            "0A 00 00 02 45 00 D9 8C 1D D4 04 B2 00 8F 98 09 80 E9 7E 42 F8 EC 00 00");
}

TEST_F(RCUFiles, Choosers) {
  QueuedDialogs dialogs;
  // Cancel: the empty record, no error.
  auto cancelled = RCUChooseFirmware(dialogs);
  ASSERT_TRUE(cancelled.has_value());
  // Compared as Json, which covers every member of the record.
  EXPECT_EQ(Json(*cancelled), Json(RCUFirmware{}));
  EXPECT_EQ(Json(*cancelled)["Path"], "");

  dialogs.queuePathError(Error("对话框不可用"));
  auto failed = RCUChooseConfig(dialogs);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "对话框不可用");

  dialogs.queuePath(write("app.hex", hexText(0x1000, pattern(10))));
  auto firmware = RCUChooseFirmware(dialogs);
  ASSERT_TRUE(firmware.has_value()) << firmware.error().message();
  EXPECT_EQ(firmware->Size, 10);

  dialogs.queuePath(write("c.dat", configFrame(1, 1, {1})));
  auto config = RCUChooseConfig(dialogs);
  ASSERT_TRUE(config.has_value()) << config.error().message();
  EXPECT_TRUE(config->Config);

  // The loader checks the extension itself, so a file outside the dialog's filter is still
  // refused.
  dialogs.queuePath(write("c.txt", "x"));
  auto refused = RCUChooseConfig(dialogs);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "配置下发请选择 DAT 文件");

  auto requests = dialogs.requests();
  // One dialog for each of the five calls above, including the cancelled, failed and refused ones;
  // none of them asks a second time.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].kind, "open");
  EXPECT_EQ(requests[0].file.title, "选择 RCU 主机 APP 固件");
  ASSERT_EQ(requests[0].file.filters.size(), 1u);
  EXPECT_EQ(requests[0].file.filters[0].displayName, "RCU APP 固件");
  EXPECT_EQ(requests[0].file.filters[0].pattern, "*.hex;*.ihex;*.bin");
  EXPECT_EQ(requests[1].file.title, "选择 RCU 配置文件");
  ASSERT_EQ(requests[1].file.filters.size(), 1u);
  EXPECT_EQ(requests[1].file.filters[0].displayName, "RCU 配置文件");
  EXPECT_EQ(requests[1].file.filters[0].pattern, "*.dat");
}
