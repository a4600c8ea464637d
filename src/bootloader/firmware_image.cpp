/*
 * Turns a firmware file on disk into an image record and builds the verify command's data from
 * such a record. Preview parses the page's address text where the extension needs one, then hands
 * over to parseFirmware, which checks the cut length, reads the file under a size cap, branches on
 * the extension and ends in one common tail for end address, sum and chunks. The chunks are views
 * into a byte buffer that the image shares with its copies, so the bytes must be in their final
 * place before they are cut. verification walks the same buffer with a block length of its own.
 */
#include "bootloader/firmware_image.h"

#include <algorithm>
#include <charconv>

#include "base/crc16.h"
#include "base/digest.h"
#include "base/input_file.h"
#include "base/time_format.h"
#include "base/trim.h"
#include "bootloader/hex_file.h"

namespace {

constexpr uint64_t kAddressLimit = 0xFFFFFFFFull;
constexpr size_t kBinAlignment = 4;
constexpr std::string_view kMarker = "***";

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A decimal number with an optional sign that fits in 32 signed bits.
bool isInt32(std::string_view s) {
  const bool negative = s.starts_with('-');
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  // Read unsigned, so that -2147483648 passes while 2147483648 does not. from_chars accepts no
  // sign for an unsigned type, so a second sign, as in "+-3", fails.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return false;
  return magnitude <= (negative ? 0x80000000ull : 0x7FFFFFFFull);
}

bool isBinaryExtension(std::string_view ext) { return ext == ".bin" || ext == ".dat"; }
bool isHexExtension(std::string_view ext) { return ext == ".hex" || ext == ".ihex"; }

uint32_t byteSum(ByteView data) {
  // Unsigned, so overflow wraps: 16,843,009 bytes of 0xFF reach 0xFFFFFFFF and one more starts
  // again from a low value.
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  return sum;
}

}  // namespace

void to_json(Json& j, const Image& image) {
  j = Json{{"Path", image.Path},         {"Start", image.Start},
           {"End", image.End},           {"Size", image.Size},
           {"Checksum", image.Checksum}, {"Version", image.Version},
           {"Modified", image.Modified}, {"MD5", image.MD5},
           {"FileSize", image.FileSize}, {"LegacyVersion", image.LegacyVersion}};
}

std::string fileExtension(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t separator = path.find_last_of("/\\");
  // In "fw.v2/firmware" the dot is at 2 and the separator at 5, so the dot belongs to the folder.
  if (dot == std::string_view::npos || (separator != std::string_view::npos && separator > dot)) return {};
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), lower);
  return ext;
}

Result<uint64_t> number(std::string_view text, int bits) {
  std::string digits(trimSpace(text));
  std::transform(digits.begin(), digits.end(), digits.begin(), lower);
  std::string_view rest = digits;
  if (rest.starts_with("0x")) rest.remove_prefix(2);
  // Shifting a 64-bit value by 64 is undefined, hence the separate case; 8 bits give 255.
  const uint64_t max = bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 16);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "1 2"
  // and "0x0x1"; a lone "0x" leaves `rest` empty.
  if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size() || value > max) {
    return fail(errorf("“%s”不是 %d 位以内的十六进制数", std::string(trimSpace(text)), bits));
  }
  return value;
}

Result<Image> Preview(const std::string& path, std::string_view binStart, int dataLength) {
  uint32_t start = 0;
  // For other extensions the start stays 0, and the HEX branch of parseFirmware takes its start
  // from the file instead.
  if (isBinaryExtension(fileExtension(path))) {
    auto value = number(binStart, 32);
    if (!value) return fail(Error("BIN 文件起始地址输入有误"));
    start = uint32_t(*value);
  }
  return parseFirmware(path, start, dataLength);
}

Result<Image> parseFirmware(const std::string& path, uint32_t start, int dataLength) {
  if (dataLength < kMinDataLength || dataLength > kMaxDataLength || dataLength % 4 != 0) {
    return fail(Error("数据长度必须为 4～4096 且为 4 的倍数"));
  }
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  if (file->size() > kMaxFirmwareFile) return fail(Error("固件文件过大"));
  // One byte beyond the limit tells a file that grew since it was opened.
  auto content = file->readAtMost(size_t(kMaxFirmwareFile) + 1);
  if (!content) return fail(content.error());
  if (content->size() > kMaxFirmwareFile) return fail(Error("固件文件过大"));

  Image image;
  image.Path = path;
  // Size and MD5 describe the file itself, so they are taken before the BIN branch moves the bytes
  // away and pads them.
  image.FileSize = int64_t(content->size());
  image.MD5 = hexCompact(md5(*content));
  image.Modified = dateTimeText(file->modified());

  const std::string ext = fileExtension(path);
  Bytes data;
  if (isBinaryExtension(ext)) {
    data = std::move(*content);
    // Rounds up: 5 bytes become (5 + 3) / 4 * 4 = 8, and 8 stay 8. An empty file stays empty and
    // is refused below.
    data.resize((data.size() + kBinAlignment - 1) / kBinAlignment * kBinAlignment, 0);
    image.Start = start;
    image.Version = kBinVersion;
    image.LegacyVersion = 0;
  } else if (isHexExtension(ext)) {
    auto hex = parseHex(*content);
    if (!hex) return fail(hex.error());
    data = std::move(hex->data);
    image.Start = hex->start;
    BootloaderVersion version = bootloaderVersion(data);
    image.Version = std::move(version.text);
    image.LegacyVersion = version.legacy;
  } else {
    return fail(Error("请选择 HEX、IHEX、BIN 或 DAT 文件"));
  }
  // Added in 64 bits so the sum cannot wrap. End itself must fit: 4 bytes at 0xFFFFFFFB pass, at
  // 0xFFFFFFFC they do not. The narrowing to 32 bits below relies on this.
  if (data.empty() || uint64_t(image.Start) + data.size() > kAddressLimit) {
    return fail(Error("固件为空或超出地址范围"));
  }

  image.Size = int64_t(data.size());
  image.End = uint32_t(image.Start + data.size());
  image.Checksum = formatMessage("%08X", byteSum(data));
  auto shared = std::make_shared<const Bytes>(std::move(data));
  const size_t piece = size_t(dataLength);
  // The piece count rounded up: 12 bytes in pieces of 8 give 2. The length check at the top rules
  // out a division by zero.
  image.Chunks.reserve((shared->size() + piece - 1) / piece);
  for (size_t offset = 0; offset < shared->size(); offset += piece) {
    image.Chunks.push_back(Chunk{uint32_t(image.Start + offset),
                                 ByteView(*shared).subspan(offset, std::min(piece, shared->size() - offset))});
  }
  // Moves the pointer, not the bytes, so the chunk views stay valid.
  image.Data = std::move(shared);
  return image;
}

BootloaderVersion bootloaderVersion(ByteView image) {
  const std::string_view text = asText(image);
  const BootloaderVersion unknown{std::string(kUnknownVersion), 0};
  // The first "***" and the next one after it decide the result. In "**A_Bootloader_1***" the
  // first is the trailing one, so nothing closes it.
  size_t open = text.find(kMarker);
  if (open == std::string_view::npos) return unknown;
  size_t close = text.find(kMarker, open + kMarker.size());
  if (close == std::string_view::npos) return unknown;
  const std::string_view marker = text.substr(open + kMarker.size(), close - open - kMarker.size());

  size_t first = marker.find('_');
  size_t second = first == std::string_view::npos ? first : marker.find('_', first + 1);
  // Exactly two underscores are required, with "Bootloader" between them in any case.
  if (second == std::string_view::npos || marker.find('_', second + 1) != std::string_view::npos ||
      !equalsIgnoringCase(marker.substr(first + 1, second - first - 1), "Bootloader")) {
    return unknown;
  }
  BootloaderVersion version;
  version.text = std::string(marker);
  std::replace(version.text.begin(), version.text.end(), '_', ' ');
  std::string digits(marker.substr(second + 1));
  // "V12" leaves "12", which gives -1; "V1.2" leaves "1.2", which is no whole number and gives 0.
  std::erase_if(digits, [](char c) { return c == 'V' || c == 'v'; });
  version.legacy = isInt32(trimSpace(digits)) ? -1 : 0;
  return version;
}

Bytes verification(uint16_t blockLength, const Image& image) {
  constexpr size_t kHeader = 10;
  const ByteView data = image.Data ? ByteView(*image.Data) : ByteView();
  // Rounded up, so a short last block gets its CRC too; an image without data yields the 10-byte
  // header alone.
  const size_t blocks = blockLength == 0 ? 0 : (data.size() + blockLength - 1) / blockLength;
  Bytes out(kHeader + 2 * blocks);
  putLe32(&out[0], image.Start);
  putLe32(&out[4], image.End);
  putLe16(&out[8], blockLength);
  for (size_t i = 0; i < blocks; ++i) {
    const size_t offset = i * blockLength;
    putLe16(&out[kHeader + 2 * i],
            crc16Modbus(data.subspan(offset, std::min<size_t>(blockLength, data.size() - offset))));
  }
  return out;
}
