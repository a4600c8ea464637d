// The RCU host's identity texts on the serial line: the model block written by command 0x0B,
// the model texts read by command 0x0C, and the MAC address kept in register 0x0014.
// Pure functions; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

inline constexpr size_t kHostModelFieldBytes = 64;                              // one model text
inline constexpr size_t kHostModelBlockBytes = 1 + 2 * kHostModelFieldBytes;    // flags + two texts
inline constexpr uint8_t kHostModelModuleFlag = 0x01;
inline constexpr uint8_t kHostModelBoardFlag = 0x02;
inline constexpr uint32_t kHostMacRegister = 0x0014;

// The 129-byte model block: flags, module text, board text. Each non-empty text must be 1 to 63
// printable ASCII characters without blanks at either end, else
// "型号必须为 1～63 个可打印 ASCII 字符，首尾不能有空格"; both empty give "请选择需要写入的型号".
Result<Bytes> hostModelBytes(std::string_view module, std::string_view board);

// One 64-byte model field as text: the bytes before the first 0x00 or 0xFF, trimmed of white
// space at both ends. A field of all 0xFF (never written) reads as "".
std::string parseHostModel(ByteView field);

// The MAC address as "34:D0:%02X:%02X:%02X:%02X": the fixed prefix and the four bytes of the
// register's value, lowest byte first.
std::string hostMacText(uint32_t registerValue);
