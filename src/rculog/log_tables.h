// The names that the RCU log gives its record types, sub-events and state values. The tables
// are constant data; every function here is safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// One entry of a value table: a byte value and its name.
struct LogValueName {
  uint8_t value;
  std::string_view name;
};
using LogValueTable = std::span<const LogValueName>;

// The value tables that name bytes of payloads other than the one-state-byte sub-events
// (whose tables come with their LogStateRule).
extern const LogValueTable kUpgradeWays;     // type 2 sub 3, api_way: 1 串口升级, 2 网络升级
extern const LogValueTable kUpgradeStates;   // type 2 sub 3, state
extern const LogValueTable kBaudAdjustWays;  // type 3 sub 4, way
extern const LogValueTable kOnlineStates;    // type 4: 1 在线, 2 离线

// A sub-event whose payload is one state byte: the detail members it fills (the value and,
// under nameKey = key + "_name", its name) and its table.
struct LogStateRule {
  uint8_t type;
  uint8_t sub;
  std::string_view key;
  std::string_view nameKey;
  LogValueTable table;
};

// The state rule of a type and sub-event, or nullptr when the sub-event has none.
const LogStateRule* logStateRule(uint8_t type, uint8_t sub);

// The name of `value` in `table`; empty when the table has none.
std::string_view logValueName(LogValueTable table, uint8_t value);

// The name of record type `type` (1 to 7); empty for other types.
std::string_view logTypeName(uint8_t type);

// The name of sub-event `sub` of record type `type`; empty when the type has no sub-event
// table or the table has no such entry.
std::string_view logSubEventName(uint8_t type, uint8_t sub);

// A name from the tables, or "未知(0x%02X)" of the value when the table has none: how a value
// that the tables do not know is shown. Allocates nothing.
class LogName {
 public:
  LogName(std::string_view known, uint8_t value);
  std::string_view view() const { return known_.empty() ? std::string_view(unknown_, sizeof unknown_) : known_; }

 private:
  std::string_view known_;
  char unknown_[12];  // "未知(0x" is 9 bytes, then two digits and ")"; written only when needed
};
