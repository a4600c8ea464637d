// Firmware images for burning bus devices: a firmware file (Intel HEX as .hex/.ihex, raw
// binary as .bin/.dat) read into one contiguous run of bytes with its start address, what the
// page shows before burning, the pieces that become write frames and the verify data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/json.h"

// One write frame's worth of image bytes. `Data` points into the Image's bytes: it stays valid
// while any copy of that Image lives.
struct Chunk {
  uint32_t Address = 0;  // Start + offset of the piece
  ByteView Data;
};

// A parsed firmware file. Copies share the image bytes, so copying is cheap and every copy's
// Chunks stay valid. Immutable after parsing: const methods and copies may be used from any
// thread.
struct Image {
  std::string Path;      // the path passed in
  uint32_t Start = 0;    // address of the first byte
  uint32_t End = 0;      // Start + Size
  int64_t Size = 0;      // image bytes, after padding or gap filling
  std::string Checksum;  // 32-bit wrapping sum of the image bytes, "%08X"
  std::string Version;
  std::string Modified;  // the file's modification time, local, "yyyy-MM-dd HH:mm:ss"
  std::string MD5;       // of the whole file as read, upper-case hex
  int64_t FileSize = 0;
  int LegacyVersion = 0;              // -1 when the version marker's number part is a decimal number, else 0
  std::shared_ptr<const Bytes> Data;  // the image bytes (Size of them)
  std::vector<Chunk> Chunks;          // Data cut into pieces of the data length, in address order
};

// The page's record: every field except Data and Chunks.
void to_json(Json& j, const Image& image);

inline constexpr uint64_t kMaxFirmwareFile = 64ull << 20;  // bytes
inline constexpr int kMinDataLength = 4;
inline constexpr int kMaxDataLength = 4096;

inline constexpr std::string_view kUnknownVersion = "固件版本未知";
inline constexpr std::string_view kBinVersion = "bin文件无版本信息！";

// Reads a firmware file for the page or a burning task (the App's Preview method). For .bin
// and .dat files `binStart` is their start address as hexadecimal text (see number());
// otherwise it is not read. Fails with "BIN 文件起始地址输入有误" or any error of
// parseFirmware().
Result<Image> Preview(const std::string& path, std::string_view binStart, int dataLength);

// Reads and parses the file at `path`. BIN/DAT files start at `start` and are padded with zeros
// to a multiple of 4; HEX files bring their own start (parseHex) and version marker. Chunks
// hold `dataLength` bytes each (4 to 4096, a multiple of 4), the last one the rest. Fails with
// the messages of the firmware checks ("固件文件过大", "请选择 HEX、IHEX、BIN 或 DAT 文件",
// "固件为空或超出地址范围", the HEX reader's) or the file system's error.
Result<Image> parseFirmware(const std::string& path, uint32_t start, int dataLength);

// The version text and LegacyVersion read from the "***<a>_Bootloader_<b>***" marker of an image
// ("***VXA_Bootloader_V12***" → "VXA Bootloader V12", -1); kUnknownVersion and 0 without one.
struct BootloaderVersion {
  std::string text;
  int legacy = 0;
};
BootloaderVersion bootloaderVersion(ByteView image);

// The data of the verify command: Start (32 bits), End (32 bits), `blockLength` (16 bits), then
// the CRC-16/MODBUS of every `blockLength` consecutive image bytes (the last block may be
// shorter), all little-endian. `blockLength` must be at least 1; 0 gives no block CRCs.
Bytes verification(uint16_t blockLength, const Image& image);

// Reads a hexadecimal text field of the page: white space around it is ignored, an optional
// "0x" (either case) may lead, and the value must fit in `bits` bits (1 to 64). An empty rest,
// a non-hex character or a value too large is an error; callers replace its text with theirs.
Result<uint64_t> number(std::string_view text, int bits);

// The path's extension, lower-cased and with its dot: the part from the last "." after the last
// "/" or "\"; "" when there is none. "C:\fw\App.HEX" → ".hex", "fw.v2/firmware" → "".
std::string fileExtension(std::string_view path);
