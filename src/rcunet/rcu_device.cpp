/*
 * Turns the bytes of device list pages and detail replies into records and Json, and names device
 * types from a table. parseDeviceListPage() checks a whole page before it reads a pair, so a
 * caller gets a consistent page or an error. decodeDeviceDetail() checks no size and relies on its
 * caller for that.
 */
#include "rcunet/rcu_device.h"

#include <array>

namespace {

// The index is the type code, so an entry inserted or removed in the middle renames each type
// after it. Retired types keep their place for that reason.
constexpr std::array<const char*, 59> kTypeNames{
    "无效设备",   "强电继电器",     "弱电输入",       "弱电输出",     "服务信息",       "干节点窗帘",
    "开关指示灯", "空调",           "红外感应",       "空气质量检测", "插卡取电",       "地暖",
    "RCU网络",    "窗帘",           "继电器",         "红外发送",     "直流调光",       "可控硅调光",
    "灯带(已取消)", "语言中控",     "微信锁",         "背景音乐",     "房态下发",       "主机本地调光",
    "485PWM调光", "总线调光",       "RCU电源(已取消)", "QK7开关",     "QK7扩展",        "QK7电源",
    "无线网关轮询", "无线网关主动", "无线门磁",       "空气参数显示", "无线继电器红外", "时间同步",
    "监控控制",   "旋钮开关控制",   "RT6",            "插卡状态虚拟设备", "485新风",    "485人脸机",
    "中控",       "域控",           "LCD",            "无卡断电(已取消)", "无卡取电2",  "虚拟时间设备",
    "LX40",       "LX40_LD",        "LX40_LS",        "LX40继电器",   "色温调节",       "蓝牙音频",
    "节能侠",     "场景还原",       "全局设置",       "能耗检测",     "华为AP",
};

// List reply: sub-command, status, total (2), start echo (2), count, then the pairs.
constexpr size_t kListHeaderBytes = 7;

}  // namespace

void to_json(Json& j, const RCUDevice& d) {
  j = Json{{"Type", d.Type},
           {"Address", d.Address},
           {"Name", d.Name},
           {"Detail", d.Detail ? *d.Detail : Json(nullptr)},
           {"Error", d.Error}};
}

void from_json(const Json& j, RCUDeviceSelection& d) {
  readMember(j, "Type", d.Type);
  readMember(j, "Address", d.Address);
}

std::string deviceTypeName(int type) {
  if (type < 0 || size_t(type) >= kTypeNames.size()) return {};
  return kTypeNames[size_t(type)];
}

RCUDevice makeDevice(uint8_t type, uint8_t address) {
  return RCUDevice{.Type = type, .Address = address, .Name = deviceTypeName(type)};
}

Result<DeviceListPage> parseDeviceListPage(ByteView data, int start) {
  if (data.size() < 2) return fail(kDeviceListIncomplete);
  // The status is judged before the full header is asked for, so a two-byte reply with a failure
  // status reports that status and not an incomplete reply.
  if (data[1] != 0) return fail(errorf(kDeviceListStatus, data[1]));
  if (data.size() < kListHeaderBytes) return fail(kDeviceListIncomplete);

  const int total = le16(&data[2]);
  const int echo = le16(&data[4]);
  const int n = data[6];
  // With start 244, 10 pairs and a total of 254, the page needs 7 + 2 * 10 = 27 bytes; extra bytes
  // are accepted. A page without pairs passes only when start equals the total, as an empty page
  // before the end would give a paging caller no progress.
  const bool consistent = echo == start && n <= kMaxDevicesPerPage && total >= start + n &&
                          data.size() >= kListHeaderBytes + 2 * size_t(n) && (n > 0 || start >= total);
  if (!consistent) return fail(kDeviceListInconsistent);

  DeviceListPage page{.total = total};
  for (int i = 0; i < n; ++i) {
    const size_t at = kListHeaderBytes + 2 * size_t(i);
    page.pairs.emplace_back(data[at], data[at + 1]);
  }
  return page;
}

// Bytes 0–3 are skipped as the reply's head. The last read takes bytes 16 and 17, so fewer than 18
// bytes would be read past their end.
Json decodeDeviceDetail(ByteView d) {
  return Json{
      {"baud_rate", le32(&d[4])},     {"rs485_port", d[8]},      {"protocol_num", d[9]},
      {"sw_version", d[10]},          {"input_channels", d[11]}, {"output_channels", d[12]},
      {"online_status", d[13]},       {"total_comm_count", le16(&d[14])},
      {"success_count", le16(&d[16])},
  };
}
