/*
 * Turns a file chosen by the user into the bytes to send and their description, or into an error
 * text. Both loaders check the extension first, then read within size limits; firmware in HEX form
 * is converted and must start at a fixed address, while a configuration has its frames walked and
 * their CRCs checked. Size, block count and MD5 are taken from the final bytes. The choosers put a
 * dialog before the loaders, and a separate function packs address, port, digest and block count
 * into the announcement. No state is kept between calls.
 */
#include "rcuupgrade/rcu_files.h"

#include <algorithm>
#include <array>

#include "base/crc16.h"
#include "base/digest.h"
#include "base/input_file.h"
#include "bootloader/firmware_image.h"
#include "bootloader/hex_file.h"

namespace {

constexpr std::string_view kSizeLimitMessage = "文件为空或超过大小限制";
constexpr size_t kMinFrame = kConfigFrameHeaderBytes + 1;  // one content byte
// Header included, so a frame carries at most 1526 content bytes.
constexpr size_t kMaxFrame = 1536;

// Where the announcement's fields start.
constexpr size_t kPayloadPortAt = 4;
constexpr size_t kPayloadDigestAt = 6;
constexpr size_t kPayloadBlocksAt = 22;

// Rounds up: 1025 bytes give (1025 + 511) / 512 = 3 blocks, 1024 give 2 and none give 0.
int64_t blockCount(size_t bytes) { return int64_t((bytes + kRCUBlockSize - 1) / kRCUBlockSize); }

// Opens `path`, checks that it is a regular file of `min` to `max` bytes and reads it. Reading
// stops one byte after `max`, so that a file that grew meanwhile is still refused.
Result<Bytes> readSizedFile(const std::string& path, int64_t min, int64_t max, const Error& sizeError) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  // A folder named like a firmware file is not regular and gets the size message too.
  if (!file->regular() || file->size() < uint64_t(min) || file->size() > uint64_t(max)) return fail(sizeError);
  // A result of max + 1 bytes is not refused here; the caller must check the length again.
  // loadRCUFirmware() does so itself, loadRCUConfig() through validateRCUConfig().
  auto content = file->readAtMost(size_t(max) + 1);
  if (!content) return fail(content.error());
  return content;
}

template <typename Load>
Result<RCUFirmware> chooseAndLoad(Dialogs& dialogs, FileDialogOptions options, Load load) {
  auto path = dialogs.openFile(options);
  if (!path) return fail(path.error());
  // An empty path means that the dialog was cancelled, which is no error.
  if (path->empty()) return RCUFirmware{};
  auto file = load(*path);
  if (!file) return fail(file.error());
  // Only the description goes back; the loaded bytes are dropped.
  return std::move(file->firmware);
}

}  // namespace

void to_json(Json& j, const RCUFirmware& f) {
  j = Json{{"Path", f.Path},     {"Size", f.Size},   {"Blocks", f.Blocks}, {"MD5", f.MD5},
           {"Format", f.Format}, {"Start", f.Start}, {"Config", f.Config}};
}

Result<RCUFile> loadRCUFirmware(const std::string& path) {
  const std::string ext = fileExtension(path);
  const bool hex = ext == ".hex" || ext == ".ihex";
  if (!hex && ext != ".bin") return fail(Error("RCU 网络升级请选择主机 APP 的 HEX、IHEX 或 BIN 文件"));
  // HEX text spends more than two characters on each byte, so it gets a larger limit of its own.
  // The converted image is held to the image limit further down.
  const int64_t maxFile = hex ? kMaxRCUHexFile : kMaxRCUAppImage;
  const Error sizeError{std::string(kSizeLimitMessage)};
  auto content = readSizedFile(path, 1, maxFile, sizeError);
  if (!content) return fail(content.error());
  if (content->size() > uint64_t(maxFile)) return fail(sizeError);

  RCUFile out;
  if (hex) {
    auto image = parseHex(*content);
    if (!image) return fail(image.error());
    if (image->start != kRCUAppStart) {
      return fail(errorf("RCU APP HEX 须从 0x%X 开始，当前为 0x%X", kRCUAppStart, image->start));
    }
    out.data = std::move(image->data);
    out.firmware.Format = "HEX → APP 二进制";
  } else {
    out.data = std::move(*content);
    out.firmware.Format = "BIN";
  }
  // For HEX this is the only check of the image size. A BIN file has already passed the upper
  // limit, but may have become empty since it was opened.
  if (out.data.empty() || int64_t(out.data.size()) > kMaxRCUAppImage) {
    return fail(errorf("APP 二进制大小须为 1～%d 字节", kMaxRCUAppImage));
  }
  out.firmware.Path = path;
  out.firmware.Size = int64_t(out.data.size());
  out.firmware.Blocks = blockCount(out.data.size());
  // Taken after the conversion, so for HEX it describes the image that is sent and not the text on
  // disk.
  out.firmware.MD5 = hexCompact(md5(out.data));
  out.firmware.Start = kRCUAppStart;
  return out;
}

Result<RCUFile> loadRCUConfig(const std::string& path) {
  if (fileExtension(path) != ".dat") return fail(Error("配置下发请选择 DAT 文件"));
  auto content = readSizedFile(path, kMinRCUConfigFile, kMaxRCUConfigFile,
                               errorf("配置文件大小须为 11～%d 字节", kMaxRCUConfigFile));
  if (!content) return fail(content.error());
  // Must come before the move below, which empties `content`.
  if (Status s = validateRCUConfig(*content); !s) return fail(s.error());

  RCUFile out;
  out.data = std::move(*content);
  out.firmware.Path = path;
  out.firmware.Size = int64_t(out.data.size());
  out.firmware.Blocks = blockCount(out.data.size());
  out.firmware.MD5 = hexCompact(md5(out.data));
  out.firmware.Format = "DAT 配置文件";
  out.firmware.Start = 0;
  out.firmware.Config = true;
  return out;
}

Status validateRCUConfig(ByteView data) {
  // Also guarantees the ten header bytes that the view reads on the next step.
  if (data.size() < size_t(kMinRCUConfigFile) || data.size() > size_t(kMaxRCUConfigFile)) {
    return fail(Error("配置文件长度无效"));
  }
  const int total = ConfigFrameView(data).total();
  if (total == 0) return fail(Error("配置文件帧总数无效"));
  size_t offset = 0;
  // `i` is an int because the total can be 65535; a 16-bit counter would wrap and never pass it.
  for (int i = 1; i <= total; ++i) {
    const size_t remaining = data.size() - offset;
    // Checked before the view is made, since its getters read the header without looking at the
    // size.
    if (remaining < kMinFrame) return fail(errorf("配置文件不完整，缺少第 %d/%d 帧", i, total));
    const ByteView bytes = data.subspan(offset);
    const ConfigFrameView frame(bytes);
    const size_t length = frame.length();
    // These limits protect the steps below: a length of at least 11 keeps the CRC range from
    // underflowing and moves the offset on, and one within `remaining` keeps it inside the file.
    if (!frame.marked() || length < kMinFrame || length > kMaxFrame || length > remaining) {
      return fail(errorf("配置文件第 %d 帧头或长度无效（偏移 %d）", i, int64_t(offset)));
    }
    if (frame.number() != i || frame.total() != total) {
      return fail(errorf("配置文件第 %d 帧序号或总数不一致", i));
    }
    // The CRC covers the frame with its own field taken as zero.
    constexpr uint8_t kZeroField[2] = {0, 0};
    constexpr size_t kAfterCRC = ConfigFrameView::kCRCAt + sizeof kZeroField;
    // The CRC is carried through three pieces, bytes 0-3, two zeros and bytes 6 to the end, so the
    // frame need not be copied to clear its field.
    uint16_t crc = crc16Modbus(bytes.first(ConfigFrameView::kCRCAt));
    crc = crc16Modbus(kZeroField, crc);
    crc = crc16Modbus(bytes.subspan(kAfterCRC, length - kAfterCRC), crc);
    if (crc != frame.crc()) return fail(errorf("配置文件第 %d 帧 CRC 校验失败", i));
    offset += length;
  }
  const ByteView rest = data.subspan(offset);
  if (std::any_of(rest.begin(), rest.end(), [](uint8_t b) { return b != 0; })) {
    // Names the end of the last frame, not the non-zero byte: 13 frame bytes, five zeros and a 1
    // give offset 13.
    return fail(errorf("配置文件帧结束后存在无效数据（偏移 %d）", int64_t(offset)));
  }
  return ok();
}

Bytes rcuUpgradePayload(const Ipv4Address& ip, uint16_t port, ByteView data) {
  Bytes out(kRCUPayloadSize);
  std::copy(ip.bytes.begin(), ip.bytes.end(), out.begin());
  putLe16(&out[kPayloadPortAt], port);
  const std::array<uint8_t, 16> digest = md5(data);
  for (size_t group = 0; group < 4; ++group) {
    // D4 1D 8C D9 becomes D9 8C 1D D4; the order of the four groups stays.
    std::reverse_copy(digest.begin() + 4 * group, digest.begin() + 4 * group + 4, out.begin() + long(kPayloadDigestAt + 4 * group));
  }
  // Fits 16 bits for files from the loaders: their limits give at most 823 blocks of firmware and
  // 850 of configuration.
  putLe16(&out[kPayloadBlocksAt], uint16_t(blockCount(data.size())));
  return out;
}

Result<RCUFirmware> RCUChooseFirmware(Dialogs& dialogs) {
  return chooseAndLoad(dialogs,
                       {.title = "选择 RCU 主机 APP 固件", .filters = {{"RCU APP 固件", "*.hex;*.ihex;*.bin"}}},
                       loadRCUFirmware);
}

Result<RCUFirmware> RCUChooseConfig(Dialogs& dialogs) {
  return chooseAndLoad(dialogs, {.title = "选择 RCU 配置文件", .filters = {{"RCU 配置文件", "*.dat"}}}, loadRCUConfig);
}
