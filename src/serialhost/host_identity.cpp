/*
 * Converts between the host's raw identity bytes and text. Writing checks each non-empty text and
 * lays it into a zero-filled block, while reading cuts a field at its first 0x00 or 0xFF and trims
 * it.
 */
#include "serialhost/host_identity.h"

#include <algorithm>

#include "base/error.h"
#include "base/trim.h"

namespace {

// Printable ASCII, shorter than the field, no blank at either end.
bool validModelText(std::string_view text) {
  if (text.size() >= kHostModelFieldBytes) return false;
  // front() and back() need a non-empty text; hostModelBytes skips empty ones before it calls
  // this.
  if (text.front() == ' ' || text.back() == ' ') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

Result<Bytes> hostModelBytes(std::string_view module, std::string_view board) {
  if (module.empty() && board.empty()) return fail("请选择需要写入的型号");
  Bytes block(kHostModelBlockBytes, 0);
  struct Slot {
    std::string_view text;
    uint8_t flag;
    size_t at;
  } slots[] = {{module, kHostModelModuleFlag, 1}, {board, kHostModelBoardFlag, 1 + kHostModelFieldBytes}};
  for (const Slot& s : slots) {
    if (s.text.empty()) continue;
    if (!validModelText(s.text)) return fail("型号必须为 1～63 个可打印 ASCII 字符，首尾不能有空格");
    block[0] |= s.flag;
    // At most 63 of the 64 bytes are filled, so a zero from the initial fill ends the text.
    std::copy(s.text.begin(), s.text.end(), block.begin() + s.at);
  }
  return block;
}

std::string parseHostModel(ByteView field) {
  auto end = std::find_if(field.begin(), field.end(), [](uint8_t b) { return b == 0x00 || b == 0xFF; });
  return std::string(trimSpace(asText(field.first(size_t(end - field.begin())))));
}

std::string hostMacText(uint32_t registerValue) {
  // For example, 0x78563412 gives 34:D0:12:34:56:78.
  return formatMessage("34:D0:%02X:%02X:%02X:%02X", registerValue & 0xFF, (registerValue >> 8) & 0xFF,
                       (registerValue >> 16) & 0xFF, registerValue >> 24);
}
