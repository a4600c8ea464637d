/*
 * Turns Intel HEX text into one contiguous image, line by line. decodeRecord checks a line's form,
 * count and checksum; parseHex then applies the record to its running state, which is the image so
 * far and the upper or segment base for later offsets. The first bad line ends the parse with its
 * number, and only an end-of-file record ends it with an image.
 */
#include "bootloader/hex_file.h"

#include <array>
#include <optional>
#include <string_view>

#include "base/trim.h"

namespace {

constexpr uint8_t kData = 0x00;
constexpr uint8_t kEndOfFile = 0x01;
constexpr uint8_t kExtendedSegment = 0x02;
constexpr uint8_t kExtendedLinear = 0x04;
constexpr size_t kRecordOverhead = 5;  // count, address (2), type, checksum
constexpr size_t kMaxRecord = kRecordOverhead + 255;
// Highest end address accepted, the end being one past the last byte, so that start plus size fits
// in 32 bits.
constexpr uint64_t kAddressLimit = 0xFFFFFFFFull;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The bytes of one record, count byte first.
struct Record {
  std::array<uint8_t, kMaxRecord> bytes;
  size_t size = 0;
};

// Decodes ":<hex pairs>"; nullopt unless the count byte and the checksum agree.
std::optional<Record> decodeRecord(std::string_view line) {
  if (line.empty() || line.front() != ':') return std::nullopt;
  std::string_view digits = line.substr(1);
  // The upper bound must hold before the loop below, which writes into a fixed array of kMaxRecord
  // bytes.
  if (digits.size() % 2 != 0 || digits.size() / 2 < kRecordOverhead || digits.size() / 2 > kMaxRecord) {
    return std::nullopt;
  }
  Record record;
  record.size = digits.size() / 2;
  uint8_t sum = 0;
  for (size_t i = 0; i < record.size; ++i) {
    int hi = hexDigitValue(digits[2 * i]);
    int lo = hexDigitValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    record.bytes[i] = uint8_t(hi << 4 | lo);
    sum = uint8_t(sum + record.bytes[i]);
  }
  // A valid record sums to 0 modulo 256, checksum included. ":00000001FF" has 5 bytes, so its
  // count must be 0, and 01 + FF wraps to 0.
  if (record.bytes[0] != record.size - kRecordOverhead || sum != 0) return std::nullopt;
  return record;
}

Error lineError(int line) { return errorf("HEX 第 %d 行格式、地址或校验错误", line); }

}  // namespace

Result<HexImage> parseHex(ByteView file) {
  std::string_view text = asText(file);
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  HexImage image;
  bool started = false;
  uint64_t upper = 0;    // U: extended linear address × 65536
  uint64_t segment = 0;  // S: extended segment address × 16
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    // Measured before trimming, so white space counts towards the limit but the line end does not.
    if (raw.size() > kMaxHexLine) {
      return fail(errorf("HEX 第 %d 行超过 %d 字节，无法读取", lineNumber, int(kMaxHexLine)));
    }
    std::string_view line = trimSpace(raw);
    if (line.empty()) continue;

    std::optional<Record> record = decodeRecord(line);
    if (!record) return fail(lineError(lineNumber));
    const uint8_t* r = record->bytes.data();
    const size_t count = r[0];
    const uint32_t offset = uint32_t(r[1] << 8 | r[2]);
    const uint8_t type = r[3];
    const ByteView data(r + 4, count);

    switch (type) {
      case kData: {
        // An empty data record must not fix the start address.
        if (count == 0) break;
        const uint64_t address = upper + segment + offset;
        if (address + count > kAddressLimit) return fail(lineError(lineNumber));
        if (!started) {
          image.start = uint32_t(address);
          started = true;
        }
        const uint64_t imageEnd = image.start + uint64_t(image.data.size());
        // Refuses overlap and descending order first, so the subtractions here and below cannot
        // wrap. The span check must precede the resize, as a single far address could otherwise
        // demand gigabytes of zeros.
        if (address < imageEnd || address + count - image.start > kMaxHexSpan) return fail(lineError(lineNumber));
        // With start 0x0800 and 0x20 bytes held, a record at 0x0830 first grows the image to 0x30
        // bytes.
        image.data.resize(size_t(address - image.start), 0);  // fills a gap with zeros
        image.data.insert(image.data.end(), data.begin(), data.end());
        break;
      }
      case kEndOfFile:
        if (count != 0 || image.data.empty()) return fail(lineError(lineNumber));
        return image;
      case kExtendedSegment:
      case kExtendedLinear: {
        if (count != 2) return fail(lineError(lineNumber));
        const uint64_t value = uint64_t(data[0]) << 8 | data[1];
        // Each kind of address record replaces its own base and clears the other, so the two never
        // add up.
        upper = type == kExtendedLinear ? value << 16 : 0;
        segment = type == kExtendedSegment ? value << 4 : 0;
        break;
      }
      default:
        break;  // start addresses (03, 05) and unknown types carry nothing for the image
    }
  }
  return fail(Error("未找到文件结束符"));
}
