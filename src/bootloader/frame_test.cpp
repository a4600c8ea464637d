/*
 * Checks the bootloader's frame code and the job code's text helpers against fixed expected
 * values. buildFrame makes the input of the stream and device tests, so they rest on the layout
 * test. A FrameStream gets its input in chunks, hands each whole frame to a callback and keeps an
 * unfinished one for the next feed.
 */
#include "bootloader/frame.h"

#include <gtest/gtest.h>

#include "bootloader/job.h"

namespace {

Bytes frames(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds `chunks` one after the other and returns the frames handed out.
std::vector<Bytes> cut(const std::vector<Bytes>& chunks) {
  // One stream takes all the chunks, so a frame begun in one can be completed by the next.
  FrameStream stream;
  std::vector<Bytes> out;
  for (const Bytes& c : chunks) stream.feed(c, [&](ByteView f) { out.emplace_back(f.begin(), f.end()); });
  return out;
}

TEST(Frame, RequestLayoutAndCheckByte) {
  const Bytes frame = buildFrame(0xFE, 3, 0x1A, 0x05, kHandshake, Bytes{0x00, 0x04, 0xE4, 0x03});
  ASSERT_EQ(frame.size(), 12u);
  // The length field counts the whole frame: 8 header bytes plus 4 data bytes give 12, stored low
  // byte first as 0C 00. Byte 6, the check byte, is left to the sum below.
  EXPECT_EQ(hexBytes(ByteView(frame).first(6)), "FE 03 1A 05 0C 00");
  EXPECT_EQ(hexBytes(ByteView(frame).subspan(7)), "C0 00 04 E4 03");
  EXPECT_TRUE(sumsToFF(frame));

  Bytes repeated = frame;
  // Setting the bit raises the sequence byte by kRepeatBit, so resealing must lower the check byte
  // by the same amount.
  repeated[1] |= kRepeatBit;
  sealFrame(repeated);
  EXPECT_TRUE(sumsToFF(repeated));
  EXPECT_EQ(repeated[6], uint8_t(frame[6] - kRepeatBit));
}

TEST(Frame, ViewNamesTheFieldsOfABuiltFrame) {
  Bytes frame = buildFrame(0xFE, 3 | kGroupBit, 0x1A, 0x05, kVerify, Bytes{0x00, 0x02, 0x11});
  markRepeated(frame);
  EXPECT_TRUE(sumsToFF(frame));
  const BootFrameView view(frame);
  EXPECT_EQ(view.from(), 0xFE);
  EXPECT_EQ(view.sequence(), 3) << "the flags are not part of the number";
  EXPECT_TRUE(view.group());
  EXPECT_EQ(view.kind(), 0x1A);
  EXPECT_EQ(view.address(), 0x05);
  EXPECT_EQ(view.length(), frame.size());
  EXPECT_EQ(view.command(), kVerify);
  EXPECT_EQ(hexBytes(view.data()), "00 02 11");
  // The first data byte doubles as the status, and replyData starts after it.
  EXPECT_EQ(view.status(), 0x00);
  EXPECT_EQ(hexBytes(view.replyData()), "02 11");
}

TEST(Frame, CommandNames) {
  EXPECT_EQ(commandName(kHandshake), "搜索/握手");
  EXPECT_EQ(commandName(kVerify), "校验固件");
  EXPECT_EQ(commandName(kWriteEEPROM), "写入 EEPROM");
  EXPECT_EQ(commandName(0x7A), "命令 0x7A");
}

TEST(Frame, PassThroughBaudCodes) {
  EXPECT_EQ(passThroughBaudCode(9600), 1);
  EXPECT_EQ(passThroughBaudCode(115200), 7);
  // Codes do not rise with the rate. A rate without a code gives nullopt, which Job::setBaudFor
  // turns into an error.
  EXPECT_EQ(passThroughBaudCode(2400), 8);
  EXPECT_EQ(passThroughBaudCode(4800), std::nullopt);
}

TEST(FrameStream, CutsFramesOutOfChunks) {
  const Bytes a = buildFrame(0x05, 3, 0x1A, 0xFE, kHandshake, Bytes{0x01, 0x02, 0x03});
  const Bytes b = buildFrame(0x06, 4, 0x1A, 0xFE, kJump, Bytes{0x00});
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> want;
  };
  // In the bad-sum case the last byte of a goes from 03 to 04: its length still fits, yet it must
  // be dropped without losing b.
  const Case cases[] = {
      {"split over three chunks", {Bytes(a.begin(), a.begin() + 3), Bytes(a.begin() + 3, a.begin() + 9),
                                   Bytes(a.begin() + 9, a.end())}, {a}},
      {"two in one chunk", {frames({a, b})}, {a, b}},
      {"garbage before a frame", {frames({Bytes{0x00, 0x13, 0xC5, 0xFF, 0x01}, a})}, {a}},
      {"bad sum is skipped", {frames({Bytes(a.begin(), a.end() - 1), Bytes{uint8_t(a.back() + 1)}, b})}, {b}},
      // A candidate announcing 0x0100 bytes, then a complete frame: taken at once.
      {"skips a long announcement", {frames({Bytes{0x01, 0x02, 0x03, 0x04, 0x00, 0x01, 0x00, 0xC3}, b})}, {b}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut(c.chunks), c.want);
  }
}

TEST(FrameStream, WaitsForTheRestOfAnAnnouncedFrame) {
  const Bytes big = buildFrame(0x05, 1, 0x1A, 0xFE, kReadFlash, Bytes(300, 0xAB));
  FrameStream stream;
  std::vector<Bytes> out;
  auto keep = [&](ByteView f) { out.emplace_back(f.begin(), f.end()); };
  stream.feed(ByteView(big).first(100), keep);
  EXPECT_TRUE(out.empty());
  // The header announces 8 + 300 = 308 bytes, so the first 100 stay buffered until the other 208
  // arrive.
  EXPECT_EQ(stream.buffered(), 100u);
  stream.feed(ByteView(big).subspan(100), keep);
  EXPECT_EQ(out, std::vector<Bytes>{big});
  EXPECT_EQ(stream.buffered(), 0u);
}

TEST(DecodeDevice, SearchReplies) {
  auto reply = [](Bytes data) {
    Bytes r = buildFrame(0x21, 2, 0x1A, 0xFE, kHandshake, data);
    return r;
  };
  struct Case {
    const char* name;
    Bytes reply;
    std::optional<Device> want;
  };
  // Reply data is area, boot version, app version, identifier length, identifier, then an optional
  // name length and name. Address comes from the frame's sender byte, 0x21. A name announcing 9
  // bytes with 1 present is dropped but the device is kept, while an identifier announcing 6 with
  // 2 present rejects the whole reply. Three data bytes make an 11-byte frame, one too short.
  const Case cases[] = {
      {"guid without name", reply({0x02, 3, 7, 4, 0xDE, 0xAD, 0xBE, 0xEF}),
       Device{.Address = 0x21, .Kind = 0x1A, .Boot = 3, .App = 7, .Area = "APP", .GUID = "DEADBEEF"}},
      {"padded name", reply({0x01, 1, 0, 2, 0x0A, 0x0B, 5, 'R', 'C', 'U', 0, 0}),
       Device{.Address = 0x21, .Kind = 0x1A, .Boot = 1, .App = 0, .Name = "RCU", .Area = "Boot", .GUID = "0A0B"}},
      {"GBK name", reply({0x01, 1, 0, 0, 4, 0xB5, 0xF7, 0xB9, 0xE2}),
       Device{.Address = 0x21, .Kind = 0x1A, .Boot = 1, .Name = "调光", .Area = "Boot"}},
      {"cut name is not taken", reply({0x02, 1, 1, 1, 0x55, 9, 'A'}),
       Device{.Address = 0x21, .Kind = 0x1A, .Boot = 1, .App = 1, .Area = "APP", .GUID = "55"}},
      {"unknown area", reply({0x07, 1, 1, 0}), Device{.Address = 0x21, .Kind = 0x1A, .Boot = 1, .App = 1}},
      {"shorter than 12 bytes", reply({0x01, 1, 1}), std::nullopt},
      {"shorter than its identifier", reply({0x01, 1, 1, 6, 0x01, 0x02}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeDevice(c.reply), c.want);
  }
}

TEST(DeviceJson, RoundTripAndCaseInsensitiveMembers) {
  const Device d{.Address = 5, .Kind = 26, .Boot = 1, .App = 2, .Name = "RCU", .Area = "APP", .GUID = "0A"};
  EXPECT_EQ(Json(d).get<Device>(), d);
  EXPECT_EQ(Json::parse(R"({"address":7,"KIND":9})").get<Device>(), (Device{.Address = 7, .Kind = 9}));
}

TEST(JobText, DurationsAndBaudCodes) {
  EXPECT_EQ(durationText(Milliseconds(1500)), "1.5s");
  EXPECT_EQ(durationText(Milliseconds(500)), "500ms");
  EXPECT_EQ(durationText(Milliseconds(3)), "3ms");
  EXPECT_EQ(durationText(Milliseconds(1000)), "1s");
  EXPECT_EQ(durationText(Milliseconds(60000)), "1m0s");
  EXPECT_EQ(durationText(Milliseconds(61250)), "1m1.25s");

  EXPECT_EQ(baudCode(115200), 1152u);
  // Halves round to the even code: 96.5 gives 96 and 97.5 gives 98, while 96.51 goes up to 97. The
  // last value, 65535.49, still rounds down to the largest 16-bit number.
  EXPECT_EQ(baudCode(9650), 96u);
  EXPECT_EQ(baudCode(9750), 98u);
  EXPECT_EQ(baudCode(9651), 97u);
  EXPECT_EQ(baudCode(4082141), 40821u);
  EXPECT_EQ(baudCode(6553549), 65535u);
}

}  // namespace
