// The command byte (byte 8) of every RCU packet the tool and the hosts exchange, in one table
// for the product and the simulator. Sub-commands travel as the first data byte.
#pragma once

#include <cstdint>

namespace rcucmd {

// Serial tool pass-through: the tool's frames for the bus (0x70, sub-commands below) and the
// bus bytes the host forwards (0x71).
inline constexpr uint8_t kPassThrough = 0x70;
inline constexpr uint8_t kPassThroughQuery = 0x01;      // query a channel
inline constexpr uint8_t kPassThroughConfigure = 0x02;  // configure a channel
inline constexpr uint8_t kPassThroughForward = 0x03;    // forward one bootloader frame
inline constexpr uint8_t kForwarded = 0x71;

// Host discovery: the search request and the host information reply.
inline constexpr uint8_t kSearch = 0xB1;

// Bus devices of a host: list pages and one device's details.
inline constexpr uint8_t kDevices = 0x73;
inline constexpr uint8_t kDeviceList = 0x01;
inline constexpr uint8_t kDeviceDetail = 0x02;

// Registers: read offsets, write offset/value pairs.
inline constexpr uint8_t kReadRegisters = 0x30;
inline constexpr uint8_t kWriteRegisters = 0x31;

// Local output control (relays, DO, dimming, music).
inline constexpr uint8_t kDeviceControl = 0xD3;

// Log area and SRAM read-out.
inline constexpr uint8_t kReadMemory = 0x72;

// Host upgrade: announcements, write check, write-complete notification, and the host's
// answer to an announcement, which is also its unsolicited success report after the restart.
inline constexpr uint8_t kAnnounceFirmware = 0xB2;
inline constexpr uint8_t kWriteCheck = 0xB3;
inline constexpr uint8_t kWriteComplete = 0xB4;
inline constexpr uint8_t kAnnounceConfig = 0xB5;
inline constexpr uint8_t kUpgradeReply = 0x0A;

// Frames of the host's maintenance protocol on its serial line (not RCU packets: the bootloader
// frame layout with byte 2 = 0xF2); the reply carries the command + 0x10.
inline constexpr uint8_t kSerialReadRegisters = 0x05;   // N offsets → N (offset, value) pairs
inline constexpr uint8_t kSerialWriteRegisters = 0x06;  // N (offset, value) pairs → 0x01 accepted
inline constexpr uint8_t kSerialDeviceControl = 0x07;   // one device control packet
inline constexpr uint8_t kSerialDebugSwitch = 0x09;     // category mask → echo text, no frame
inline constexpr uint8_t kSerialWriteModels = 0x0B;     // model block → 0x01 accepted
inline constexpr uint8_t kSerialReadModels = 0x0C;      // 0x00 → two 64-byte model texts

}  // namespace rcucmd
