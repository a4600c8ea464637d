/*
 * Checks the credential register filter at three levels: the range test on one offset, the shape
 * test on a byte prefix, and the whole filter fed chunk by chunk. The stream cases join synthetic
 * replies with plain bytes or cut them at chosen points. Each case runs through a fresh filter and
 * is compared as a list of strings: hex for a shown span, "hidden" for a withheld reply, "|" for
 * the end of a chunk.
 */
#include "link/register_rx_filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A register read reply of the serial host; `sumFix` false leaves the check byte wrong.
Bytes reply(std::vector<uint32_t> offsets, bool sumFix = true) {
  // One offset gives 17 bytes and ten give 89; with none or eleven, registerReplySize would reject
  // the result.
  const size_t length = 9 + 8 * offsets.size();
  Bytes b = {0x00, 0x0F, 0xF2, 0x00, uint8_t(length), 0x00, 0x00, 0x15, uint8_t(offsets.size())};
  for (uint32_t offset : offsets) {
    uint8_t record[8] = {};
    putLe32(record, offset);
    b.insert(b.end(), record, record + 8);
  }
  // Byte 6 is still zero while summing. For the single offset 0 the sum is 0x128, so byte 6
  // becomes 0xFF - 0x28 = 0xD7 and the total, 0x1FF, ends in 0xFF. With `sumFix` false it becomes
  // 0xD8 and the total ends in 0x00.
  unsigned sum = 0;
  for (uint8_t v : b) sum += v;
  b[6] = uint8_t(0xFF - (sum & 0xFF) + (sumFix ? 0 : 1));
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// Runs the chunks through one filter and writes down what it showed and hid.
std::vector<std::string> run(const std::vector<Bytes>& chunks) {
  // No flush() follows the last chunk, so bytes still held then leave no trace in the events.
  RegisterRXFilter filter;
  std::vector<std::string> events;
  for (const Bytes& chunk : chunks) {
    filter.push(
        chunk, [&](ByteView b) { events.push_back(hexBytes(b)); }, [&] { events.push_back("hidden"); });
    events.push_back("|");  // end of chunk
  }
  return events;
}

}  // namespace

TEST(CredentialRange, CoversRegisterBytes536To583) {
  // A register is four bytes wide: 532 ends at 535 and misses the range, while 533 reaches 536.
  // The two highest offsets wrap when 4 is added, but already fail the upper bound.
  const std::pair<uint32_t, bool> cases[] = {
      {0, false},   {532, false}, {533, true},        {536, true},        {583, true},
      {584, false}, {0x218, true}, {0xFFFFFFFE, false}, {0xFFFFFFFF, false},
  };
  for (auto [offset, in] : cases) EXPECT_EQ(isCredentialRegister(offset), in) << offset;
}

TEST(RegisterReplySize, TestsTheShapeInOrder) {
  using S = RegisterReplyShape;
  struct Case {
    Bytes bytes;
    S::Kind kind;
    size_t length;
  };
  // Five bytes are enough for Reply, before command and count arrive. Length 0x11 is 9 + 8, one
  // record; 0x09 leaves no record and 0x61 would need eleven.
  const Case cases[] = {
      {{0x00}, S::NeedsMore, 0},
      {{0x00, 0x10}, S::NotAReply, 0},
      {{0x00, 0x0F}, S::NeedsMore, 0},
      {{0x00, 0x01, 0xF3}, S::NotAReply, 0},
      {{0x00, 0x01, 0xF2}, S::NeedsMore, 0},
      {{0x00, 0x01, 0xF2, 0x01}, S::NotAReply, 0},
      {{0x00, 0x01, 0xF2, 0x00}, S::NeedsMore, 0},
      {{0x00, 0x01, 0xF2, 0x00, 0x11, 0x01}, S::NotAReply, 0},
      {{0x00, 0x01, 0xF2, 0x00, 0x11, 0x00, 0x00, 0x16}, S::NotAReply, 0},
      // b[7] is tested before the length: a bad command wins over a good length.
      {{0x00, 0x01, 0xF2, 0x00, 0x12, 0x00, 0x00, 0x15}, S::NotAReply, 0},
      {{0x00, 0x01, 0xF2, 0x00, 0x11}, S::Reply, 17},
      {{0x00, 0x01, 0xF2, 0x00, 0x09}, S::NotAReply, 0},
      {{0x00, 0x01, 0xF2, 0x00, 0x02}, S::NotAReply, 0},
      {{0x00, 0x01, 0xF2, 0x00, 0x59}, S::Reply, 89},
      {{0x00, 0x01, 0xF2, 0x00, 0x61}, S::NotAReply, 0},
      {{0x00, 0x01, 0xF2, 0x00, 0x19, 0x00, 0x00, 0x15, 0x02}, S::Reply, 25},
      {{0x00, 0x01, 0xF2, 0x00, 0x19, 0x00, 0x00, 0x15, 0x01}, S::NotAReply, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexBytes(c.bytes));
    const S shape = registerReplySize(c.bytes);
    EXPECT_EQ(shape.kind, c.kind);
    EXPECT_EQ(shape.length, c.length);
  }
}

TEST(RegisterRXFilter, CutsCredentialRepliesOutOfTheStream) {
  const Bytes secret = reply({0x10, 536});
  const Bytes plain = reply({0, 4});
  const Bytes text = {0x4F, 0x4B};
  // A reply-shaped header with a record outside the range whose 17 bytes end inside `secret`
  // and do not sum to 0xFF: scanning must go on inside it.
  const Bytes decoy = {0x00, 0x01, 0xF2, 0x00, 0x11, 0x00, 0x00, 0x15, 0x01, 0x00, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<std::string> events;
  };
  // Within a chunk only a withheld reply or held bytes end a span, so the reply outside the range
  // merges with the text around it. The wrong-sum reply for 583 is hidden because offsets are
  // looked at before the sum.
  const Case cases[] = {
      {"text alone", {text}, {"4F 4B", "|"}},
      {"credential reply alone", {secret}, {"hidden", "|"}},
      {"credential reply between text",
       {cat({text, secret, text})},
       {"4F 4B", "hidden", "4F 4B", "|"}},
      {"credential reply split over two reads",
       {cat({text, slice(secret, 0, 6)}), cat({slice(secret, 6, secret.size()), text})},
       {"4F 4B", "|", "hidden", "4F 4B", "|"}},
      {"reply outside the range stays in one span",
       {cat({text, plain, text})},
       {hexBytes(cat({text, plain, text})), "|"}},
      {"credential reply with a wrong sum is still withheld", {reply({583}, false)}, {"hidden", "|"}},
      {"bad-sum reply does not hide a credential reply right after it",
       {cat({reply({0}, false), secret})},
       {hexBytes(reply({0}, false)), "hidden", "|"}},
      {"bad-sum candidate overlapping a credential reply", {cat({decoy, secret})}, {hexBytes(decoy), "hidden", "|"}},
      {"credential in the last of ten records", {reply({0, 4, 8, 12, 16, 20, 24, 28, 32, 540})}, {"hidden", "|"}},
      {"two credential replies back to back", {cat({secret, secret})}, {"hidden", "hidden", "|"}},
      {"a trailing zero waits for the bytes that decide it",
       {Bytes{0x41, 0x00}, Bytes{0x05}, Bytes{0xF3, 0x42}},
       {"41", "|", "|", "00 05 F3 42", "|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.chunks), c.events);
  }
}
