/*
 * Checks the packet functions against fixed hex packets and damaged copies of them. fromHex turns
 * the reference text into bytes, and encoder output is compared as text through hexBytes. collect
 * runs udpFrames and gathers what its handler was given. The refusal tests walk tables that pair a
 * damaged datagram with the expected error text, and for udpFrames also with the number of packets
 * handed over before the error.
 */
#include "link/rcu_packet.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Reads two digits per byte and skips the spaces between pairs, the form the reference packets
// use; text such as "ZZ" makes std::stoi throw.
Bytes fromHex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

const Bytes kZeros5(5, 0);
const MacAddress kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The reference packets: a search request in both forms and a pass-through request.
const std::string kSearchAA55 = "AA 55 16 00 54 33 53 41 B1 34 12 01 00 FF FF 00 00 00 00 00 DC 7F";
const std::string kSearchAA56 = "AA 56 16 00 FF FF FF FF B1 35 12 01 00 FF FF 00 00 00 00 00 6B CE";
const std::string kPassThrough = "AA 55 13 00 54 33 53 41 70 01 00 FF FF FF FF 01 02 71 36";

// The data is copied because the handler's view ends with the call. After a failure the result
// still holds the packets handed over before it, which ReportsAnUnusableTail counts.
std::vector<std::pair<uint8_t, Bytes>> collect(ByteView datagram, Status* status) {
  std::vector<std::pair<uint8_t, Bytes>> seen;
  *status = udpFrames(datagram, [&](uint8_t cmd, ByteView data) { seen.emplace_back(cmd, Bytes(data.begin(), data.end())); });
  return seen;
}

}  // namespace

TEST(EncodeRCU, ReferencePackets) {
  // Differs from the signature and filler, so the comparison fails if the AA55 form ever writes
  // the MAC.
  const MacAddress anyMac = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(hexBytes(encodeRCU(0x55, 0xB1, 0x1234, 0x0001, kZeros5, anyMac)), kSearchAA55);
  EXPECT_EQ(hexBytes(encodeRCU(0x56, 0xB1, 0x1235, 0x0001, kZeros5, kBroadcastMac)), kSearchAA56);
  const Bytes data = {1, 2};
  EXPECT_EQ(hexBytes(udpFrame(0x70, data)), kPassThrough);
}

TEST(EncodeRCU, SplitsTheMacAroundTheHeader) {
  // Six different bytes reveal a swapped or misplaced part, which the all-FF broadcast MAC can't.
  const MacAddress mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const Bytes packet = encodeRCU(0x56, 0x30, 7, 9, {}, mac);
  ASSERT_EQ(packet.size(), 17u);
  EXPECT_EQ(hexBytes(ByteView(packet).subspan(4, 4)), "00 11 22 33");
  EXPECT_EQ(hexBytes(ByteView(packet).subspan(13, 2)), "44 55");
  auto decoded = decodeRCU(packet);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->mac, mac);
  EXPECT_TRUE(decoded->data.empty());
}

TEST(DecodeRCU, RoundTripsTheReferencePackets) {
  struct Case {
    std::string hex;
    uint8_t head, cmd;
    uint16_t frame, project;
    MacAddress mac;
    Bytes data;
  };
  // The AA55 form has no MAC; decodeRCU returns the bytes standing in its place, "T3SA" and the
  // filler.
  const MacAddress signature = {0x54, 0x33, 0x53, 0x41, 0xFF, 0xFF};
  const Case cases[] = {
      {kSearchAA55, 0x55, 0xB1, 0x1234, 0x0001, signature, kZeros5},
      {kSearchAA56, 0x56, 0xB1, 0x1235, 0x0001, kBroadcastMac, kZeros5},
      {kPassThrough, 0x55, 0x70, 0x0001, 0xFFFF, signature, Bytes{1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto packet = decodeRCU(fromHex(c.hex));
    ASSERT_TRUE(packet.has_value()) << packet.error().message();
    EXPECT_EQ(packet->head, c.head);
    EXPECT_EQ(packet->cmd, c.cmd);
    EXPECT_EQ(packet->frame, c.frame);
    EXPECT_EQ(packet->project, c.project);
    EXPECT_EQ(packet->mac, c.mac);
    EXPECT_EQ(packet->data, c.data);
    EXPECT_EQ(packet->peer, UdpAddress{});
  }
}

TEST(DecodeRCU, RefusesMalformedDatagrams) {
  const Bytes good = fromHex(kSearchAA55);
  // Each call changes a fresh copy of the good packet, so the cases don't affect one another.
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // A shorter length field that still covers a valid CRC would pass the CRC check alone.
  Bytes shortField = encodeRCU(0x55, 0xB1, 1, 1, {}, {});
  shortField[2] = 16;
  // The good packet is 22 bytes long. An appended byte makes it 23 against a field of 22, and a
  // field of 0x17 claims 23 against 22 bytes. The last two entries keep the length right and
  // damage a data byte and the CRC, so only the CRC check can catch them.
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(good.begin(), good.begin() + 16), kNotRCUPacket},
      {with([](Bytes& b) { b[0] = 0xAB; }), kNotRCUPacket},
      {with([](Bytes& b) { b[1] = 0x57; }), kNotRCUPacket},
      {with([](Bytes& b) { b.push_back(0); }), kRCULengthOrCRC},
      {with([](Bytes& b) { b[2] = 0x17; }), kRCULengthOrCRC},
      {shortField, kRCULengthOrCRC},
      {with([](Bytes& b) { b[17] ^= 0x01; }), kRCULengthOrCRC},
      {with([](Bytes& b) { b.back() ^= 0x80; }), kRCULengthOrCRC},
  };
  for (const auto& [datagram, message] : cases) {
    SCOPED_TRACE(hexBytes(datagram));
    auto packet = decodeRCU(datagram);
    ASSERT_FALSE(packet.has_value());
    EXPECT_EQ(packet.error().message(), message);
  }
}

TEST(DecodeRCU, DataIsACopy) {
  Bytes datagram = fromHex(kPassThrough);
  auto packet = decodeRCU(datagram);
  ASSERT_TRUE(packet.has_value());
  // Offset 15 is the first data byte; a view into the datagram would now show 0xEE.
  datagram[15] = 0xEE;
  EXPECT_EQ(packet->data, (Bytes{1, 2}));
}

TEST(UdpFrames, SplitsBackToBackPackets) {
  const Bytes first = udpFrame(0x71, Bytes{0, 0, 0xAB});
  // Without data the packet must still be reported, with an empty view.
  const Bytes second = udpFrame(0x70, Bytes{});
  Bytes datagram = first;
  datagram.insert(datagram.end(), second.begin(), second.end());
  Status status;
  auto seen = collect(datagram, &status);
  EXPECT_TRUE(status.has_value());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 0x71);
  EXPECT_EQ(seen[0].second, (Bytes{0, 0, 0xAB}));
  EXPECT_EQ(seen[1].first, 0x70);
  EXPECT_TRUE(seen[1].second.empty());

  seen = collect({}, &status);
  EXPECT_TRUE(status.has_value());
  EXPECT_TRUE(seen.empty());
}

TEST(UdpFrames, ReportsAnUnusableTail) {
  const Bytes good = fromHex(kPassThrough);
  auto join = [&](Bytes tail) {
    Bytes b = good;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  Bytes tooShortField = good;
  tooShortField[2] = 16;
  struct Case {
    const char* name;
    Bytes datagram;
    size_t handled;
    std::string message;
  };
  // A field of 0x14 claims 20 bytes where 19 are present, and 16 falls under the 17-byte minimum.
  // In the last entry the first packet is intact, so it is handed over before the second one's CRC
  // fails.
  const Case cases[] = {
      {"five stray bytes after a packet", join({1, 2, 3, 4, 5}), 1, kNotPassThrough},
      {"AA56 packet", fromHex(kSearchAA56), 0, kNotPassThrough},
      {"no signature", with([](Bytes& b) { b[4] = 'X'; }), 0, kNotPassThrough},
      {"length beyond the datagram", with([](Bytes& b) { b[2] = 0x14; }), 0, kPassThroughLengthOrCRC},
      {"length field of 16", tooShortField, 0, kPassThroughLengthOrCRC},
      {"flipped data bit", with([](Bytes& b) { b[15] ^= 0x04; }), 0, kPassThroughLengthOrCRC},
      {"bad second packet", join(with([](Bytes& b) { b[16] ^= 0x01; })), 1, kPassThroughLengthOrCRC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status;
    auto seen = collect(c.datagram, &status);
    EXPECT_EQ(seen.size(), c.handled);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.message);
  }
}
