// The burning request from the page: what the serial tool's buttons start (a search, an
// upgrade, a group upgrade or one of the bootloader's single commands) with every parameter
// of the page's task panel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "bootloader/frame.h"

// Action names.
inline constexpr char kActionSearch[] = "search";
inline constexpr char kActionBoot[] = "boot";
inline constexpr char kActionUpgrade[] = "upgrade";
inline constexpr char kActionGroup[] = "group";
inline constexpr char kActionReadFlash[] = "readFlash";
inline constexpr char kActionReadEEPROM[] = "readEEPROM";
inline constexpr char kActionEraseFlash[] = "eraseFlash";
inline constexpr char kActionEraseEEPROM[] = "eraseEEPROM";
inline constexpr char kActionJump[] = "jump";
inline constexpr char kActionSetApp[] = "setApp";
inline constexpr char kActionCheck[] = "check";

// The request as the page sends it; JSON members are the field names, matched without regard to
// case. Text fields marked hex are read with number() by the task, numbers are taken as given.
// Numbers are 64 bits wide so that out-of-range values reach the range checks intact.
struct Task {
  std::string ReadAddress;  // hex, 32 bits: readFlash, readEEPROM
  std::string CheckStart;   // hex: first value of check (at most 6553549)
  std::string CheckEnd;     // hex, 16 bits
  std::string CheckValue;   // hex, 32 bits: must be valid for check, not sent
  int64_t ReadLength = 0;   // 0-65535
  int64_t Region = 0;       // jump target: 1 Boot, 2 APP
  std::string Action;
  std::string File;         // firmware path (upgrade, group)
  std::string BinStart;     // hex start address of .bin and .dat files
  std::string From;         // hex, 8 bits: the tool's own bus address
  std::string Start;        // hex, 8 bits: target address, FF for every address
  std::string Range;        // hex, 8 bits: addresses searched from Start on, at least 1
  std::string Kind;         // hex, 8 bits: device type, FF for any
  std::string BootTimeout;  // hex, 16 bits
  std::string Valid;        // hex, 16 bits
  int64_t AppBaud = 0;
  int64_t BootBaud = 0;
  int64_t UpgradeBaud = 0;
  int64_t Timeout = 0;      // ms, 1-60000
  int64_t Repeat = 0;       // attempts per frame, 1-255
  int64_t Interval = 0;     // ms per attempt when frames are repeated, 0-60000
  int64_t Channel = 0;      // pass-through channel, 1 or 2 (UDP link)
  int64_t Duration = 0;     // pass-through duration byte, 0-255 (UDP link)
  int64_t ForwardTimeout = 0;  // pass-through forward time-out, 0-255 (UDP link)
  int64_t DataLength = 0;   // not read: the device type's profile decides
  int64_t BlockLength = 0;  // not read: the device type's profile decides
  std::vector<Device> Devices;  // the devices to upgrade, in the page's order
};
void from_json(const Json& j, Task& t);

// The title that begins and ends the task's log lines ("搜索设备"), or empty for an unknown
// action.
std::string_view actionTitle(std::string_view action);

bool isSearchAction(std::string_view action);   // search, boot
bool isUpgradeAction(std::string_view action);  // upgrade, group
