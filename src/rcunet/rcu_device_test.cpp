/*
 * Checks how device list replies are parsed, how type numbers become names, and how a detail reply
 * ends up as JSON. The list cases are replies built by `page` or by hand, each run with the start
 * that was asked for and the exact error text expected.
 */
#include "rcunet/rcu_device.h"

#include <gtest/gtest.h>

#include "link/rcu_commands.h"

namespace {

// A list reply: status, total, start echo, count, then `pairs` pairs (1, i).
Bytes page(uint8_t status, uint16_t total, uint16_t start, uint8_t count, size_t pairs) {
  // Total and start stay zero here until putLe16 fills them. `count` is separate from `pairs` so
  // that a reply can claim 100 pairs and carry 99.
  Bytes d{rcucmd::kDeviceList, status, 0, 0, 0, 0, count};
  putLe16(&d[2], total);
  putLe16(&d[4], start);
  for (size_t i = 0; i < pairs; ++i) {
    d.push_back(0x01);
    d.push_back(uint8_t(i));
  }
  return d;
}

// A two-byte reply with status 0x05 is also too short, yet the status error must win. The 245-pair
// page stays within its total of 300, so only its size can be refused. An empty page is valid when
// start equals total (100 of 100), but an error at 100 of 300, where a caller would never advance.
TEST(DeviceListPageTest, ChecksInOrder) {
  const struct {
    const char* name;
    Bytes data;
    int start;
    const char* error;  // nullptr: valid
  } cases[] = {
      {"first page", page(0, 300, 0, 100, 100), 0, nullptr},
      {"last page", page(0, 300, 200, 100, 100), 200, nullptr},
      {"empty list", page(0, 0, 0, 0, 0), 0, nullptr},
      {"extra bytes after the pairs", [] { Bytes d = page(0, 2, 0, 2, 2); d.push_back(0xEE); return d; }(), 0, nullptr},
      {"status before length", Bytes{rcucmd::kDeviceList, 0x05}, 0, "设备列表状态 0x05"},
      {"short reply", Bytes{rcucmd::kDeviceList, 0, 1, 0, 0, 0}, 0, kDeviceListIncomplete},
      {"start echo differs", page(0, 300, 101, 100, 100), 100, kDeviceListInconsistent},
      {"too many pairs", page(0, 300, 0, 245, 245), 0, kDeviceListInconsistent},
      {"beyond the total", page(0, 150, 100, 100, 100), 100, kDeviceListInconsistent},
      {"pairs missing", page(0, 300, 0, 100, 99), 0, kDeviceListInconsistent},
      {"no progress before the end", page(0, 300, 100, 0, 0), 100, kDeviceListInconsistent},
      {"no pairs at the end", page(0, 100, 100, 0, 0), 100, nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = parseDeviceListPage(c.data, c.start);
    if (c.error == nullptr) {
      // The streamed text is evaluated only on failure, so error() is not called on a valid page.
      EXPECT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error().message(), c.error) << c.name;
    }
  }
  auto parsed = parseDeviceListPage(page(0, 300, 0, 3, 3), 0);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->total, 300);
  EXPECT_EQ(parsed->pairs, (std::vector<std::pair<uint8_t, uint8_t>>{{1, 0}, {1, 1}, {1, 2}}));
}

TEST(DeviceTest, TypeNames) {
  EXPECT_EQ(deviceTypeName(0), "无效设备");
  EXPECT_EQ(deviceTypeName(12), "RCU网络");
  EXPECT_EQ(deviceTypeName(39), "插卡状态虚拟设备");
  EXPECT_EQ(deviceTypeName(58), "华为AP");
  // A type without a name gives an empty string, not an error.
  EXPECT_EQ(deviceTypeName(59), "");
  EXPECT_EQ(deviceTypeName(200), "");
  EXPECT_EQ(makeDevice(200, 7).Name, "");
}

TEST(DeviceTest, DetailItemsAndJson) {
  // After four leading bytes, 80 25 00 00 is 0x2580, baud rate 9600; the last two pairs are 0x03E8
  // = 1000 and 0x03E6 = 998.
  const Bytes reply{0x02, 0x00, 0x01, 0x10, 0x80, 0x25, 0x00, 0x00, 3, 1, 12, 4, 8, 0, 0xE8, 0x03, 0xE6, 0x03};
  RCUDevice d = makeDevice(0x01, 0x10);
  d.Detail = decodeDeviceDetail(reply);
  EXPECT_EQ(Json(d), Json::parse(R"({"Type":1,"Address":16,"Name":"强电继电器","Error":"",
      "Detail":{"baud_rate":9600,"rs485_port":3,"protocol_num":1,"sw_version":12,"input_channels":4,
      "output_channels":8,"online_status":0,"total_comm_count":1000,"success_count":998}})"));
  // Without a decoded detail the key is still present, as null.
  EXPECT_TRUE(Json(makeDevice(1, 2)).at("Detail").is_null());
}

}  // namespace
