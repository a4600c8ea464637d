/*
 * Turns the page's JSON request into a Task and answers questions about its action name.
 * from_json() copies members one by one and judges no value, so ranges and hex texts have to be
 * checked before a task uses them. The title lookup and the two predicates work on the action text
 * alone and need no Task.
 */
#include "bootloader/task.h"

#include <array>
#include <utility>

namespace {

// The size is written out: a twelfth entry does not compile until it is raised, and a size too
// large leaves entries with empty names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTitles{{
    {kActionSearch, "搜索设备"},
    {kActionBoot, "Boot 搜索"},
    {kActionUpgrade, "设备升级"},
    {kActionGroup, "群组升级"},
    {kActionReadFlash, "读取 Flash"},
    {kActionReadEEPROM, "读取 EEPROM"},
    {kActionEraseFlash, "擦除 Flash"},
    {kActionEraseEEPROM, "擦除 EEPROM"},
    {kActionJump, "跳转区域"},
    {kActionSetApp, "设置 APP 波特率"},
    {kActionCheck, "独立校验（旧版 C2 参数命令）"},
}};

}  // namespace

// A field added to Task is filled from the request only through a line here.
void from_json(const Json& j, Task& t) {
  readMember(j, "ReadAddress", t.ReadAddress);
  readMember(j, "CheckStart", t.CheckStart);
  readMember(j, "CheckEnd", t.CheckEnd);
  readMember(j, "CheckValue", t.CheckValue);
  readMember(j, "ReadLength", t.ReadLength);
  readMember(j, "Region", t.Region);
  readMember(j, "Action", t.Action);
  readMember(j, "File", t.File);
  readMember(j, "BinStart", t.BinStart);
  readMember(j, "From", t.From);
  readMember(j, "Start", t.Start);
  readMember(j, "Range", t.Range);
  readMember(j, "Kind", t.Kind);
  readMember(j, "BootTimeout", t.BootTimeout);
  readMember(j, "Valid", t.Valid);
  readMember(j, "AppBaud", t.AppBaud);
  readMember(j, "BootBaud", t.BootBaud);
  readMember(j, "UpgradeBaud", t.UpgradeBaud);
  readMember(j, "Timeout", t.Timeout);
  readMember(j, "Repeat", t.Repeat);
  readMember(j, "Interval", t.Interval);
  readMember(j, "Channel", t.Channel);
  readMember(j, "Duration", t.Duration);
  readMember(j, "ForwardTimeout", t.ForwardTimeout);
  readMember(j, "DataLength", t.DataLength);
  readMember(j, "BlockLength", t.BlockLength);
  readMember(j, "Devices", t.Devices);
}

std::string_view actionTitle(std::string_view action) {
  for (const auto& [name, title] : kTitles) {
    if (name == action) return title;
  }
  return {};
}

// The two groups do not overlap, and the other seven actions, such as "jump", are in neither.
bool isSearchAction(std::string_view action) { return action == kActionSearch || action == kActionBoot; }
bool isUpgradeAction(std::string_view action) { return action == kActionUpgrade || action == kActionGroup; }
