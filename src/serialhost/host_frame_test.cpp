/*
 * Checks the host frame builder, the sequence rules and the two stream matchers against hand-made
 * bytes. concat and hostReply make the input, feedAll hands it to a matcher chunk by chunk, and
 * the cases vary the sequence, command, length, check sum or the places where the stream is cut. A
 * matcher serves one exchange, so the table tests make a new one for each case.
 */
#include "serialhost/host_frame.h"

#include <numeric>

#include <gtest/gtest.h>

namespace {

Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A reply as the host sends it: the request layout with command + 0x10.
Bytes hostReply(uint8_t replySequence, uint8_t command, const Bytes& data) {
  return buildHostFrame(replySequence, uint8_t(command + 0x10), data);
}

// Feeds the chunks in order; the index of the chunk that completed the reply, or -1.
int feedAll(HostReplyMatcher& m, const std::vector<Bytes>& chunks) {
  // Stops at the first chunk that completes the reply, so reply() is then seen as that chunk left
  // it.
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (m.feed(chunks[i])) return int(i);
  }
  return -1;
}

}  // namespace

// The first frame shows the layout: 00, sequence, F2 00, total length 9 with the low byte first,
// check byte, command, data. The check byte brings the sum of the frame to 0xFF modulo 256: 01 +
// F2 + 09 + F7 + 0C = 0x1FF.
TEST(HostFrame, BuildsFixedHeaderLengthAndCheckByte) {
  EXPECT_EQ(hexBytes(buildHostFrame(1, rcucmd::kSerialReadModels, Bytes{0x00})), "00 01 F2 00 09 00 F7 0C 00");
  EXPECT_EQ(hexBytes(buildHostFrame(15, rcucmd::kSerialDebugSwitch, Bytes{0x7F})), "00 0F F2 00 09 00 6D 09 7F");

  Bytes read = buildHostFrame(3, rcucmd::kSerialReadRegisters, Bytes{1, 0x14, 0, 0, 0});
  // Eight header bytes plus five of data. The length field at byte 4 counts the whole frame, not
  // just the data.
  EXPECT_EQ(read.size(), 13u);
  EXPECT_EQ(le16(&read[4]), 13);
  EXPECT_EQ(std::accumulate(read.begin(), read.end(), 0) % 256, 0xFF);
}

TEST(HostFrame, SequenceNumbers) {
  EXPECT_EQ(nextHostSequence(0), 1);
  EXPECT_EQ(nextHostSequence(14), 15);
  EXPECT_EQ(nextHostSequence(15), 0);

  // A model command is answered with S + 1, and that sum is not wrapped: a request with 15 is
  // answered with 16, although the next request goes out with 0.
  struct Case {
    uint8_t command, sequence, want;
  } cases[] = {
      {rcucmd::kSerialReadRegisters, 7, 7}, {rcucmd::kSerialWriteRegisters, 15, 15}, {rcucmd::kSerialDeviceControl, 0, 0},
      {rcucmd::kSerialWriteModels, 3, 4},   {rcucmd::kSerialReadModels, 15, 16},     {rcucmd::kSerialReadModels, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostReplySequence(c.command, c.sequence), c.want) << int(c.command) << " S=" << int(c.sequence);
  }
}

TEST(HostReplyMatcher, FindsTheReplyInAStream) {
  const Bytes data = {2, 0x14, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 0x18, 0, 0, 0, 1, 2, 3, 4};  // 1 + 8N, N = 2
  const Bytes reply = hostReply(5, rcucmd::kSerialReadRegisters, data);
  const std::string_view debugLine = "[NET] link up\r\n";
  Bytes corrupt = reply;
  // Byte 12 is data byte 4, after the eight header bytes. It goes from 0 to 1, which moves the sum
  // from 0xFF to 0x00 modulo 256.
  corrupt[12] ^= 0x01;  // right header, sum no longer 0xFF

  struct Case {
    const char* name;
    // The split into three cuts at byte 3, inside the header, and at byte 10, two bytes into the
    // data.
    std::vector<Bytes> chunks;
    int foundAt;  // chunk that completes the reply, -1: none
  } cases[] = {
      {"alone", {reply}, 0},
      {"after a debug line in one chunk", {concat({asBytes(debugLine), reply})}, 0},
      {"split in three", {Bytes(reply.begin(), reply.begin() + 3), Bytes(reply.begin() + 3, reply.begin() + 10),
                          Bytes(reply.begin() + 10, reply.end())}, 2},
      {"after a corrupt copy", {corrupt, reply}, 1},
      {"corrupt only", {corrupt}, -1},
      {"another frame, then the reply", {concat({buildHostFrame(5, 0x16, Bytes{1}), reply})}, 0},
      {"wrong sequence", {hostReply(6, rcucmd::kSerialReadRegisters, data)}, -1},
      {"wrong command", {hostReply(5, rcucmd::kSerialWriteRegisters, data)}, -1},
      {"request echoed, not a reply", {buildHostFrame(5, rcucmd::kSerialReadRegisters, data)}, -1},
      {"length field differs", {hostReply(5, rcucmd::kSerialReadRegisters, Bytes(data.begin(), data.end() - 8))}, -1},
      {"header only, body never comes", {Bytes(reply.begin(), reply.begin() + 8)}, -1},
  };
  for (const Case& c : cases) {
    HostReplyMatcher m(5, rcucmd::kSerialReadRegisters, data.size());
    EXPECT_EQ(feedAll(m, c.chunks), c.foundAt) << c.name;
    if (c.foundAt >= 0) {
      EXPECT_EQ(m.reply(), data) << c.name;
    } else {
      EXPECT_TRUE(m.reply().empty()) << c.name;
    }
  }
}

TEST(HostReplyMatcher, ReplyStartingInsideACandidateWithAWrongSumIsFound) {
  // A candidate with the right header whose body holds the start of the real reply: it fails the
  // sum, is skipped by one byte, and the real reply inside it is still found.
  const Bytes data = {0x01};
  const Bytes reply = hostReply(2, rcucmd::kSerialWriteRegisters, data);  // 9 bytes
  // The candidate is these eight bytes plus the reply's first byte, nine in all. Its sum is 02 +
  // F2 + 09 + 16 = 0x113, which leaves 0x13. Dropping all nine bytes would lose the reply's
  // leading 0x00.
  Bytes stream = {0x00, 0x02, 0xF2, 0x00, 0x09, 0x00, 0x00, 0x16};
  stream.insert(stream.end(), reply.begin(), reply.end());
  HostReplyMatcher m(2, rcucmd::kSerialWriteRegisters, data.size());
  EXPECT_TRUE(m.feed(stream));
  EXPECT_EQ(m.reply(), data);
}

TEST(HostReplyMatcher, ByteByByteAndModelReplyAfterSequence15) {
  Bytes models(128, 0);
  models[0] = 'A';
  models[64] = 'B';
  const Bytes reply = hostReply(16, rcucmd::kSerialReadModels, models);
  ASSERT_EQ(reply[1], 16);

  HostReplyMatcher wrong(hostReplySequence(rcucmd::kSerialReadModels, 15), rcucmd::kSerialReadModels, 128);
  EXPECT_FALSE(wrong.feed(hostReply(15, rcucmd::kSerialReadModels, models))) << "S instead of S + 1";

  HostReplyMatcher m(hostReplySequence(rcucmd::kSerialReadModels, 15), rcucmd::kSerialReadModels, 128);
  // The last three noise bytes and the reply's first byte spell 00 10 F2 00, a valid header start
  // for sequence 16. The next byte is 0x10 where the length 0x88 (8 + 128) should begin, so the
  // matcher has to search again in bytes it already took.
  Bytes noise = {0xFF, 0x00, 0x10, 0xF2};
  for (uint8_t b : noise) EXPECT_FALSE(m.feed(Bytes{b}));
  for (size_t i = 0; i + 1 < reply.size(); ++i) EXPECT_FALSE(m.feed(Bytes{reply[i]})) << i;
  EXPECT_TRUE(m.feed(Bytes{reply.back()}));
  EXPECT_EQ(m.reply(), models);
  EXPECT_TRUE(m.feed(Bytes{0x00})) << "one reply per exchange; later bytes change nothing";
  EXPECT_EQ(m.reply(), models);
}

TEST(HostDebugEchoMatcher, FindsTheEchoOfItsMask) {
  EXPECT_EQ(hostDebugEcho(0x05), "Dbg_Switch:00000005\r\n");

  struct Case {
    const char* name;
    uint32_t mask;
    std::vector<std::string> chunks;
    bool found;
  } cases[] = {
      {"split", 0x7F, {"Dbg_Swi", "tch:0000007F\r\n"}, true},
      {"among debug text", 0x00, {"[SYS] tick\r\nDbg_Switch:00000000\r\n[NET] up"}, true},
      {"byte by byte", 0x05, {"D", "b", "g", "_", "S", "w", "i", "t", "c", "h", ":", "0", "0", "0", "0", "0", "0", "0",
                              "5", "\r", "\n"}, true},
      {"other mask", 0x05, {"Dbg_Switch:00000007\r\n"}, false},
      {"line end missing", 0x05, {"Dbg_Switch:00000005"}, false},
      {"lower-case digits", 0x7F, {"Dbg_Switch:0000007f\r\n"}, false},
  };
  for (const Case& c : cases) {
    HostDebugEchoMatcher m(c.mask);
    bool found = false;
    // Only the answer to the last chunk counts; in the cases that expect a match, that chunk
    // completes the echo.
    for (const std::string& chunk : c.chunks) found = m.feed(asBytes(chunk));
    EXPECT_EQ(found, c.found) << c.name;
  }
}

TEST(HostDebugEchoMatcher, EchoAfterMuchDebugTextIsFound) {
  HostDebugEchoMatcher m(0x40);
  std::string text(100000, 'x');
  // The echo is cut after three of its eight digits: 000 and 00040 join to 00000040.
  EXPECT_FALSE(m.feed(asBytes(text + "Dbg_Switch:000")));
  EXPECT_TRUE(m.feed(asBytes(std::string_view("00040\r\n"))));
}
