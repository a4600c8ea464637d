/*
 * Decodes a host's information reply into a host record. hostFromInfoReply settles the host's
 * identity from the MAC, or from the peer address when there is none, and fills in the connection
 * data. It leaves the descriptive fields to decodeHostInfo, which walks a table of offsets and
 * formats each field by its form. Nothing is kept between calls.
 */
#include "rcunet/host_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/rcu_text.h"

namespace {

enum class Form { HexByte, Text, Address, Integer };

// One field of the reply. itemText reads a fixed number of bytes for some forms, so `width` must
// be at least 4 for Address and Integer and 1 for HexByte.
struct Item {
  size_t offset;
  size_t width;
  const char* key;
  Form form;
};

// Data offsets of the reply; bytes not listed are not interpreted (87–92 hold the AA55 MAC).
constexpr std::array kItems{
    Item{0, 1, "IP 类型", Form::HexByte},      Item{1, 16, "设备类型", Form::Text},
    Item{17, 4, "配置 IP", Form::Address},     Item{21, 4, "服务器 IP", Form::Address},
    Item{25, 4, "子网掩码", Form::Address},    Item{29, 4, "网关", Form::Address},
    Item{33, 4, "服务器端口", Form::Integer},  Item{37, 4, "DNS", Form::Address},
    Item{41, 20, "APP 版本", Form::Text},      Item{67, 20, "Launcher 版本", Form::Text},
    Item{93, 4, "项目编码", Form::Integer},    Item{97, 4, "房号", Form::Integer},
    Item{101, 4, "房型", Form::Integer},       Item{105, 4, "配置版本", Form::Integer},
    Item{109, 4, "房态", Form::Integer},       Item{113, 4, "季节", Form::Integer},
    Item{129, 16, "房间备注", Form::Text},     Item{145, 16, "房型备注", Form::Text},
    Item{161, 96, "房间说明", Form::Text},     Item{257, 64, "MCU 型号", Form::Text},
    Item{321, 64, "控制器型号", Form::Text},   Item{385, 32, "酒店名称", Form::Text},
    Item{417, 32, "房型别名", Form::Text},
};

constexpr size_t kAA55MacOffset = 87;

std::string itemText(const Item& item, ByteView field) {
  switch (item.form) {
    case Form::HexByte:
      return fmt::format("0x{:02X}", field[0]);
    case Form::Text:
      return rcuText(field);
    case Form::Address:
      return fmt::format("{}.{}.{}.{}", field[0], field[1], field[2], field[3]);
    case Form::Integer:
      // Low byte first: 0D 0D 00 00 reads as 3341.
      return std::to_string(le32(field.data()));
  }
  return {};
}

// All 00 or all FF counts as no address; otherwise hosts reporting such a filler would share one
// ID.
bool meansNoMac(const MacAddress& mac) {
  return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0x00; }) ||
         std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

std::map<std::string, std::string> decodeHostInfo(ByteView data) {
  std::map<std::string, std::string> info;
  for (const Item& item : kItems) {
    // A field that does not fit entirely is left out, so a short reply gives a partial map: 20
    // bytes yield the first two items, while the third would need 21.
    if (data.size() < item.offset + item.width) continue;
    info.emplace(item.key, itemText(item, data.subspan(item.offset, item.width)));
  }
  return info;
}

RCUHost hostFromInfoReply(const RCUPacket& reply) {
  std::optional<MacAddress> mac;
  // An AA56 packet brings the MAC in its own field; for other heads it is taken from the data, if
  // the reply is long enough.
  if (reply.head == kHeadAA56) {
    mac = reply.mac;
  } else if (reply.data.size() >= kAA55MacOffset + 6) {
    mac.emplace();
    std::copy_n(reply.data.begin() + kAA55MacOffset, 6, mac->begin());
  }

  RCUHost host;
  if (mac && !meansNoMac(*mac)) host.MAC = macText(*mac);
  // Without a usable MAC the ID follows the peer address, so it changes when that address does.
  host.ID = host.MAC.empty() ? reply.peer.text() : host.MAC;
  host.IP = reply.peer.ip.text();
  host.Port = reply.peer.port;
  host.Protocol = fmt::format("AA{:02X}", reply.head);
  host.Project = reply.project;
  host.Info = decodeHostInfo(reply.data);
  host.Online = true;
  host.Missed = 0;
  return host;
}
