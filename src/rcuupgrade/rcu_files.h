// RCU host upgrade files: the host's application firmware (HEX/IHEX converted to the binary
// image, or BIN) and its DAT configuration file, checked and described before a transfer, and
// the 24-byte announcement that tells the host what is coming. Pure file work: nothing here
// touches the network. Nothing is cached: every load reads the file anew.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/dialogs.h"
#include "platform/ipv4.h"

// A checked upgrade file as the page sees it. The empty record (all members zero) stands for a
// cancelled choice.
struct RCUFirmware {
  std::string Path;
  int64_t Size = 0;    // bytes to send: the application image, or the whole configuration file
  int64_t Blocks = 0;  // (Size + 511) / 512
  std::string MD5;     // of the bytes to send, upper-case hex
  std::string Format;  // "BIN", "HEX → APP 二进制" or "DAT 配置文件"
  uint32_t Start = 0;  // 0x1000 for firmware, 0 for a configuration
  bool Config = false;
};

void to_json(Json& j, const RCUFirmware& firmware);

// The bytes to send and their description.
struct RCUFile {
  Bytes data;
  RCUFirmware firmware;
};

inline constexpr uint32_t kRCUAppStart = 0x1000;
inline constexpr int64_t kMaxRCUAppImage = 421375;  // one below 0x66E00
inline constexpr int64_t kMaxRCUHexFile = 4194304;  // 0x400000
inline constexpr int64_t kMinRCUConfigFile = 11;    // one frame with one content byte
inline constexpr int64_t kMaxRCUConfigFile = 435200;
inline constexpr int kRCUBlockSize = 512;
inline constexpr size_t kRCUPayloadSize = 24;

// Loads application firmware (.bin, .hex or .ihex, any letter case). A HEX file must start at
// 0x1000 and is converted to its binary image; the image must hold 1 to 421375 bytes. Errors
// carry the checks' messages, the HEX reader's, or the system's text.
Result<RCUFile> loadRCUFirmware(const std::string& path);

// Loads a .dat configuration file of 11 to 435200 bytes and checks its frames with
// validateRCUConfig().
Result<RCUFile> loadRCUConfig(const std::string& path);

// A configuration file is N frames followed by zero bytes only. Each frame, little-endian:
//
//   0-1 CC C0 | 2-3 length (whole frame) | 4-5 CRC | 6-7 number (from 1) | 8-9 N | 10.. content
//
// The CRC is the CRC-16/MODBUS of the frame taken with its CRC field as zero.
inline constexpr size_t kConfigFrameHeaderBytes = 10;

// A read-only view of one configuration frame that names the fields above. It borrows the bytes,
// which must outlive it and hold at least kConfigFrameHeaderBytes.
class ConfigFrameView {
 public:
  static constexpr uint8_t kMarker[2] = {0xCC, 0xC0};
  static constexpr size_t kLengthAt = 2;
  static constexpr size_t kCRCAt = 4;
  static constexpr size_t kNumberAt = 6;
  static constexpr size_t kTotalAt = 8;

  explicit ConfigFrameView(ByteView bytes) : bytes_(bytes) {}

  bool marked() const { return bytes_[0] == kMarker[0] && bytes_[1] == kMarker[1]; }
  uint16_t length() const { return le16(&bytes_[kLengthAt]); }
  uint16_t crc() const { return le16(&bytes_[kCRCAt]); }
  uint16_t number() const { return le16(&bytes_[kNumberAt]); }
  uint16_t total() const { return le16(&bytes_[kTotalAt]); }

 private:
  ByteView bytes_;
};

// Checks the frame structure of a configuration file: N frames (N from the first frame),
// numbered from 1, each stating N, of 11 to 1536 bytes with a good CRC, followed by zero bytes
// only. The error names the first frame or offset at fault.
Status validateRCUConfig(ByteView data);

// The announcement of a transfer (kRCUPayloadSize bytes): the tool's TFTP socket address (0-3
// IPv4 bytes in network order, 4-5 the port little-endian), 6-21 the MD5 of `data` with each
// 4-byte group reversed, and 22-23 the number of 512-byte blocks (little-endian).
Bytes rcuUpgradePayload(const Ipv4Address& ip, uint16_t port, ByteView data);

// The App's file choosers: an open-file dialog, then the loader. A cancelled dialog gives the
// empty record and no error; a dialog failure is returned as it is.
Result<RCUFirmware> RCUChooseFirmware(Dialogs& dialogs);
Result<RCUFirmware> RCUChooseConfig(Dialogs& dialogs);
