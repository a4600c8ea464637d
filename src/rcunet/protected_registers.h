// Packets whose bytes must stay out of the logs: register packets (read replies 0x30, writes
// 0x31) that carry a credential register (offsets 0x218–0x247), and the data of log blocks
// (0x72 replies to a log block request), whose records include the device's MQTT secret.
#pragma once

#include <cstddef>

#include "base/bytes.h"

// True when a register packet's data (count byte, then records of a 4-byte offset and a 4-byte
// value) has a complete record whose register overlaps the credential registers.
bool registerRecordsTouchCredentials(ByteView data);

// A log block reply's data: 02, status, address (4), length (2), then the log bytes.
inline constexpr size_t kLogBlockHeadBytes = 8;
inline constexpr size_t kRCUCrcBytes = 2;
// Stands for the log bytes of a block reply in its "rx" line.
inline constexpr char kLogDataOmitted[] = " …（日志数据 %d 字节不显示，可能含设备密钥；原始数据见读取会话）";

// The number of log bytes in the data of a 0x72 reply: those after the head of a log block
// reply, 0 for any other reply (area information, SRAM blocks, status only).
size_t logBlockDataBytes(ByteView data);
