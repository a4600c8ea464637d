// A simulated bus device: its bootloader and, while it runs its application, the little of the
// bootloader protocol that an application answers (the handshake and the jump to Boot).
//
// The device listens at one baud rate at a time: the application rate while it runs its
// application, the Boot rate in its bootloader until a parameters frame (0xC2) moves it to the
// upgrade rate, which it keeps until it jumps back. Frames sent at any other rate are noise to it.
//
// Not thread-safe: the bus that holds it serialises every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"

struct DeviceConfig {
  uint8_t address = 1;
  uint8_t kind = 0x1A;
  Bytes guid{0x12, 0x34, 0x56, 0x78};
  std::string name;          // the bytes the device sends (GBK)
  uint8_t bootVersion = 1;
  uint8_t appVersion = 1;
  bool inBoot = false;       // starts in its bootloader rather than its application
  int bootBaud = 2400;
  int appBaud = 9600;
  size_t maxData = 4096;     // largest data of one write or read frame
  size_t maxBlock = 65535;   // largest verify block
  size_t eepromSize = 1024;
};

// Faults a test switches on. Counters count down with every reply they spoil.
struct DeviceFaults {
  int dropReplies = 0;      // the next N replies are not sent
  int corruptReplies = 0;   // the next N replies go out with a wrong check byte
  std::optional<uint8_t> onlyCommand;  // drop and corrupt only the replies to this command
  std::chrono::milliseconds delay{0};  // every reply comes this much later
  bool neverBoot = false;   // acknowledges a jump to Boot but keeps running its application
  bool silent = false;      // answers nothing at all (switched off, wrong line)
  std::optional<uint32_t> stuckAddress;  // this flash byte keeps its value: verify fails there
};

class SimDevice {
 public:
  static constexpr uint8_t kErasedByte = 0xFF;

  explicit SimDevice(DeviceConfig config);

  const DeviceConfig& config() const { return config_; }
  DeviceFaults& faults() { return faults_; }

  bool inBoot() const { return inBoot_; }
  // The rate the device listens and answers at.
  int listenBaud() const { return listenBaud_; }

  // Hears one frame that went over the line at `baud`. Returns the reply the device sends (at
  // the same rate), or nothing: a frame at another rate, for another address or type, for a
  // group, or one the running application does not understand.
  std::optional<Bytes> hear(ByteView frame, int baud);

  // The device's memories.
  Bytes flash(uint32_t address, size_t length) const;
  void writeFlashRaw(uint32_t address, ByteView data);  // as if programmed earlier
  Bytes eeprom() const { return eeprom_; }

  // Frames this device has executed, by command (group and repeated frames included).
  const std::map<uint8_t, int>& executed() const { return executed_; }

 private:
  static constexpr uint32_t kPageBytes = 4096;
  using Page = std::vector<uint8_t>;

  // Executes a bootloader command; returns the status and reply data.
  std::pair<uint8_t, Bytes> execute(uint8_t command, ByteView data);
  std::pair<uint8_t, Bytes> verify(ByteView data) const;
  void program(uint32_t address, ByteView data);
  void eraseFrom(uint32_t address);
  uint8_t flashByte(uint32_t address) const;
  Bytes identity() const;  // handshake reply data after the area byte

  DeviceConfig config_;
  DeviceFaults faults_;
  bool inBoot_;
  int listenBaud_;
  std::map<uint32_t, Page> flash_;  // by page address; pages absent are erased
  Bytes eeprom_;
  std::map<uint8_t, int> executed_;
};
