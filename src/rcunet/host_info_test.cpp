/*
 * Checks the decoding of a host information reply, and the host record made from it, against a
 * data block written by hand. infoBlock() puts known values at fixed offsets and cuts the block to
 * the wanted size, and reply() wraps such bytes in a packet with a head, a MAC and a peer. The
 * tests compare the decoded items, the items left at short sizes, the MAC chosen for each head,
 * and the finished record. Offsets stand here as plain numbers, so a decoder that reads from a
 * shifted place gives a wrong value.
 */
#include "rcunet/host_info.h"

#include <gtest/gtest.h>

#include "base/gbk.h"
#include "link/rcu_commands.h"

namespace {

// An information block laid out by hand at the reply's offsets.
Bytes infoBlock(size_t size) {
  Bytes d(449, 0);
  d[0] = 0x01;
  // The text takes 11 bytes in GBK (7 ASCII characters, then two of 2 bytes each), and the zeros
  // after it fill the field up to offset 16.
  const Bytes type = *gbkEncode("RCU-T3 主机");
  std::copy(type.begin(), type.end(), d.begin() + 1);
  // Four addresses of 4 bytes each fill offsets 17–32, so the port follows at 33.
  const uint8_t addresses[] = {192, 168, 1, 50, 192, 168, 1, 1, 255, 255, 255, 0, 192, 168, 1, 254};
  std::copy(std::begin(addresses), std::end(addresses), d.begin() + 17);
  putLe32(&d[33], 9000);
  const uint8_t dns[] = {8, 8, 4, 4};
  std::copy(std::begin(dns), std::end(dns), d.begin() + 37);
  const std::string app = "  APP_V2.6.1  ";
  std::copy(app.begin(), app.end(), d.begin() + 41);
  const std::string boot = "BOOT_V1.2";
  std::copy(boot.begin(), boot.end(), d.begin() + 67);
  const uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  std::copy(std::begin(mac), std::end(mac), d.begin() + 87);
  putLe32(&d[93], 0x1234);
  putLe32(&d[97], 1203);
  putLe32(&d[101], 2);
  putLe32(&d[105], 7);
  putLe32(&d[109], 1);
  putLe32(&d[113], 0xFFFFFFFF);
  const Bytes hotel = *gbkEncode("演示酒店");
  std::copy(hotel.begin(), hotel.end(), d.begin() + 385);
  const std::string alias = "Deluxe";
  std::copy(alias.begin(), alias.end(), d.begin() + 417);
  // Cut last: the writes above need the full block, even when the caller asks for 0 bytes.
  d.resize(size);
  return d;
}

// The default MAC is neither all zero nor all FF, so the AA55 cases that expect no MAC also show
// that the header's MAC is not used for that head.
RCUPacket reply(uint8_t head, Bytes data, MacAddress mac = {0x54, 0x33, 0x53, 0x41, 0xFF, 0xFF}) {
  RCUPacket p;
  p.head = head;
  p.cmd = rcucmd::kSearch;
  p.project = 0x0102;
  p.mac = mac;
  p.data = std::move(data);
  p.peer = UdpAddress{Ipv4Address{{192, 168, 1, 50}}, 3341};
  return p;
}

TEST(HostInfoTest, DecodesEveryItemAtItsOffset) {
  const auto info = decodeHostInfo(infoBlock(449));
  EXPECT_EQ(info.size(), 23u);
  EXPECT_EQ(info.at("IP 类型"), "0x01");
  EXPECT_EQ(info.at("设备类型"), "RCU-T3 主机");
  EXPECT_EQ(info.at("配置 IP"), "192.168.1.50");
  EXPECT_EQ(info.at("服务器 IP"), "192.168.1.1");
  EXPECT_EQ(info.at("子网掩码"), "255.255.255.0");
  EXPECT_EQ(info.at("网关"), "192.168.1.254");
  EXPECT_EQ(info.at("服务器端口"), "9000");
  EXPECT_EQ(info.at("DNS"), "8.8.4.4");
  EXPECT_EQ(info.at("APP 版本"), "APP_V2.6.1");  // trimmed
  EXPECT_EQ(info.at("Launcher 版本"), "BOOT_V1.2");
  // 0x1234 is 4 * 1024 + 564 = 4660: integers come out in decimal, unlike the first item.
  EXPECT_EQ(info.at("项目编码"), "4660");
  EXPECT_EQ(info.at("房号"), "1203");
  EXPECT_EQ(info.at("季节"), "4294967295");  // unsigned
  EXPECT_EQ(info.at("房间备注"), "");
  EXPECT_EQ(info.at("酒店名称"), "演示酒店");
  EXPECT_EQ(info.at("房型别名"), "Deluxe");
}

// An item counts only when its last byte is there: 16 bytes cut the text at 1–16 short and leave
// one item, 17 bytes give two.
TEST(HostInfoTest, ShortDataYieldsOnlyCompleteItems) {
  const struct {
    size_t size;
    size_t items;
    const char* lastKey;
  } cases[] = {
      {0, 0, nullptr},         {1, 1, "IP 类型"},     {16, 1, "IP 类型"},        {17, 2, "设备类型"},
      {40, 7, "服务器端口"},   {41, 8, "DNS"},        {92, 10, "Launcher 版本"}, {448, 22, "酒店名称"},
  };
  for (const auto& c : cases) {
    const auto info = decodeHostInfo(infoBlock(c.size));
    EXPECT_EQ(info.size(), c.items) << c.size << " bytes";
    // The row for 0 bytes has no key, and making a string from a null pointer is undefined.
    if (c.lastKey != nullptr) {
      EXPECT_TRUE(info.contains(c.lastKey)) << c.size << " bytes";
    }
  }
  EXPECT_FALSE(decodeHostInfo(infoBlock(40)).contains("DNS"));
}

TEST(HostInfoTest, MacRules) {
  const MacAddress headerMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  Bytes zeroMac = infoBlock(449);
  std::fill_n(zeroMac.begin() + 87, 6, 0x00);
  Bytes ffMac = infoBlock(449);
  std::fill_n(ffMac.begin() + 87, 6, 0xFF);
  const struct {
    const char* name;
    RCUPacket packet;
    const char* mac;
  } cases[] = {
      {"AA55 with the MAC in its data", reply(kHeadAA55, infoBlock(93)), "00:1A:2B:3C:4D:5E"},
      {"AA55 with 92 data bytes", reply(kHeadAA55, infoBlock(92)), ""},
      {"AA55 with a zero MAC", reply(kHeadAA55, zeroMac), ""},
      {"AA55 with an all-FF MAC", reply(kHeadAA55, ffMac), ""},
      {"AA56 takes the header's MAC", reply(kHeadAA56, infoBlock(449), headerMac), "00:11:22:33:44:55"},
      {"AA56 with a zero header MAC", reply(kHeadAA56, infoBlock(449), MacAddress{}), ""},
  };
  for (const auto& c : cases) {
    const RCUHost h = hostFromInfoReply(c.packet);
    EXPECT_EQ(h.MAC, c.mac) << c.name;
    // Without a known MAC the ID falls back to the peer's address and port.
    EXPECT_EQ(h.ID, *c.mac ? std::string(c.mac) : std::string("192.168.1.50:3341")) << c.name;
  }
}

TEST(HostInfoTest, HostRecordFromTheReply) {
  // The header's MAC differs from the one in the data block, so the ID shows which of them was
  // taken.
  const RCUHost h = hostFromInfoReply(reply(kHeadAA56, infoBlock(449), {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}));
  EXPECT_EQ(h.ID, "A0:B1:C2:D3:E4:F5");
  EXPECT_EQ(h.IP, "192.168.1.50");
  EXPECT_EQ(h.Port, 3341);
  EXPECT_EQ(h.Protocol, "AA56");
  EXPECT_EQ(h.Project, 0x0102);
  EXPECT_TRUE(h.Online);
  EXPECT_EQ(h.Missed, 0);
  EXPECT_EQ(h.Info.at("房号"), "1203");
  EXPECT_EQ(hostFromInfoReply(reply(kHeadAA55, infoBlock(449))).Protocol, "AA55");
}

}  // namespace
