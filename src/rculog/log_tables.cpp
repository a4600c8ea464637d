/*
 * Turns the numeric codes of log records into names and finds the rule, if there is one, for the
 * state of a record. Lists keyed by type and sub-event are turned into arrays of pointers at
 * compile time, so a lookup is a range check and two index steps. Codes without an entry give an
 * empty name or a null rule, and LogName replaces an empty name with a text that shows the code in
 * hexadecimal.
 */
#include "rculog/log_tables.h"

#include <algorithm>
#include <array>
#include <ranges>

namespace {

constexpr LogValueName kAppCheckStatesData[] = {{0, "相同"}, {1, "不同"}};
constexpr LogValueName kAppReadStatesData[] = {{0, "成功"}, {1, "失败"}};
constexpr LogValueName kResetSourcesData[] = {
    {1, "软件复位"}, {2, "上电复位"}, {3, "外部手动复位"},
    {4, "下电模式唤醒的复位"}, {5, "看门狗超时复位"}, {6, "其他复位"},
};
constexpr LogValueName kKeyStatesData[] = {
    {1, "点按"}, {2, "长按"}, {3, "长按松开"}, {4, "达到恢复出厂设置状态"},
};
constexpr LogValueName kPhyStatesData[] = {{0, "拔出"}, {1, "插入"}, {2, "TCP超时"}, {3, "TCP断开"}};
constexpr LogValueName kUpgradeWaysData[] = {{1, "串口升级"}, {2, "网络升级"}};
constexpr LogValueName kUpgradeStatesData[] = {
    {1, "写入成功"}, {2, "写入失败"}, {3, "文件块数错误"},
    {4, "MD5校验错误"}, {5, "CRC校验错误"}, {6, "跳转Launcher"},
};
// Cloud and online states differ on purpose: the cloud uses 0/1, the bus devices 1/2.
constexpr LogValueName kCloudStatesData[] = {{0, "离线"}, {1, "在线"}};
constexpr LogValueName kBaudAdjustWaysData[] = {{1, "连续通讯失败达到上限"}, {2, "通讯失败次数达到百分比上限"}};
constexpr LogValueName kOnlineStatesData[] = {{1, "在线"}, {2, "离线"}};

constexpr LogValueName kTypeNames[] = {
    {1, "Launcher信息记录"}, {2, "系统运行信息记录"}, {3, "设备通讯记录"}, {4, "设备在线状态记录"},
    {5, "全局参数定期记录"}, {6, "网络通讯记录"},     {7, "逻辑调试记录"},
};

struct SubEventName {
  uint8_t type;
  uint8_t sub;
  std::string_view name;
};

// Rows may stand in any order, since the index places them. Type 4 has none, so its sub-events get
// an empty name.
constexpr SubEventName kSubEventNames[] = {
    {1, 1, "校验APP"},         {1, 2, "读取APP"},          {1, 3, "写入Flash"},
    {1, 4, "恢复出厂设置"},    {1, 5, "复位源"},           {1, 6, "RCU按键状态"},
    {2, 1, "PHY状态变化"},     {2, 2, "设备链表信息错误"}, {2, 3, "API升级状态"},
    {2, 4, "网络初始化参数"},  {2, 5, "MQTT参数"},         {2, 6, "云端通讯状态"},
    {2, 7, "网络默认参数"},    {2, 8, "RCU按键状态"},      {3, 1, "轮询回复变化数据"},
    {3, 2, "RCU下发控制数据"}, {3, 3, "设备控制回复数据"}, {3, 4, "波特率调整"},
    {5, 1, "全局参数"},        {5, 2, "设备信息"},         {6, 1, "网络发送"},
    {6, 2, "网络接收"},        {7, 1, "调试字符串"},
};

constexpr LogStateRule kStateRules[] = {
    {1, 1, "state", "state_name", kAppCheckStatesData},
    {1, 2, "state", "state_name", kAppReadStatesData},
    {1, 5, "reset_source", "reset_source_name", kResetSourcesData},
    {1, 6, "state", "state_name", kKeyStatesData},
    {2, 1, "state", "state_name", kPhyStatesData},
    {2, 6, "state", "state_name", kCloudStatesData},
    {2, 8, "state", "state_name", kKeyStatesData},
};

// Every record is looked up by type and sub-event: the lists above indexed by both, built at
// compile time. Types and sub-events beyond the lists have no entry.
constexpr size_t kTypeLimit = 8;  // types 0 to 7
// Both limits are exclusive and must rise before a row with type 8 or sub-event 9 is added: such a
// row would index past the array during constant evaluation, which does not compile.
constexpr size_t kSubLimit = 9;   // sub-events 0 to 8

template <typename Entry>
using ByTypeAndSub = std::array<std::array<const Entry*, kSubLimit>, kTypeLimit>;

template <typename Entry, size_t n>
constexpr ByTypeAndSub<Entry> indexByTypeAndSub(const Entry (&entries)[n]) {
  // All pointers start as null, which find() passes on as no entry. The others point into the
  // static lists and stay valid for the whole run. Of two rows with the same type and sub-event,
  // the later would win.
  ByTypeAndSub<Entry> index{};
  for (const Entry& e : entries) index[e.type][e.sub] = &e;
  return index;
}

constexpr ByTypeAndSub<SubEventName> kSubEventIndex = indexByTypeAndSub(kSubEventNames);
constexpr ByTypeAndSub<LogStateRule> kStateRuleIndex = indexByTypeAndSub(kStateRules);

template <typename Entry>
const Entry* find(const ByTypeAndSub<Entry>& index, uint8_t type, uint8_t sub) {
  return type < kTypeLimit && sub < kSubLimit ? index[type][sub] : nullptr;
}

}  // namespace

const LogValueTable kUpgradeWays = kUpgradeWaysData;
const LogValueTable kUpgradeStates = kUpgradeStatesData;
const LogValueTable kBaudAdjustWays = kBaudAdjustWaysData;
const LogValueTable kOnlineStates = kOnlineStatesData;

const LogStateRule* logStateRule(uint8_t type, uint8_t sub) { return find(kStateRuleIndex, type, sub); }

std::string_view logValueName(LogValueTable table, uint8_t value) {
  // Searches by value, not position, because some tables start at 0 and others at 1: in
  // kOnlineStates 2 gives 离线, while 0 has no entry and gives an empty name.
  auto it = std::find_if(table.begin(), table.end(), [&](const LogValueName& e) { return e.value == value; });
  return it == table.end() ? std::string_view() : it->name;
}

std::string_view logTypeName(uint8_t type) {
  // Looked up for every record: the table lists types 1 to 7 in order, so a type is its index.
  static_assert(std::ranges::all_of(std::views::iota(size_t(0), std::size(kTypeNames)),
                                    [](size_t i) { return kTypeNames[i].value == i + 1; }));
  return type >= 1 && type <= std::size(kTypeNames) ? kTypeNames[type - 1].name : std::string_view();
}

std::string_view logSubEventName(uint8_t type, uint8_t sub) {
  const SubEventName* e = find(kSubEventIndex, type, sub);
  return e == nullptr ? std::string_view() : e->name;
}

LogName::LogName(std::string_view known, uint8_t value) : known_(known) {
  if (!known.empty()) return;
  constexpr char kDigits[] = "0123456789ABCDEF";
  constexpr std::string_view kUnknown = "未知(0x";
  // The prefix takes 9 bytes in UTF-8, two three-byte characters and three ASCII ones; two digits
  // and the bracket make 12, which fills unknown_ with no terminating zero.
  static_assert(kUnknown.size() + 3 == sizeof unknown_);
  std::copy(kUnknown.begin(), kUnknown.end(), unknown_);
  // The high four bits come first: 0x2A splits into 2 and 10, so the text reads 未知(0x2A).
  unknown_[kUnknown.size()] = kDigits[value >> 4];
  unknown_[kUnknown.size() + 1] = kDigits[value & 15];
  unknown_[kUnknown.size() + 2] = ')';
}
