// GBK through the system's code page 936 (simplified Chinese, GBK with the euro sign at 0x80).
// The byte structure (single bytes, lead and trail pairs) is checked here, so that bytes outside
// GBK (0xFF, a lead byte without a trail) are refused even where the code page would map them.
#include "base/gbk.h"

#include <windows.h>

#include "base/wide.h"

namespace {

constexpr UINT kGbkCodePage = 936;

bool isLeadByte(uint8_t c) { return c >= 0x81 && c <= 0xFE; }
bool isTrailByte(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

// The length of the GBK character at the start of `in` (1 or 2), or 0 when it is none.
size_t unitLength(std::string_view in) {
  uint8_t c = uint8_t(in[0]);
  if (c <= 0x80) return 1;
  if (isLeadByte(c) && in.size() > 1 && isTrailByte(uint8_t(in[1]))) return 2;
  return 0;
}

// Appends the UTF-8 of `in` when every character in it is mapped; false (nothing appended) else.
bool decodeMapped(std::string_view in, std::string& out) {
  int n = MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(kGbkCodePage, MB_ERR_INVALID_CHARS, in.data(), int(in.size()), wide.data(), n);
  out += narrow(wide);
  return true;
}

// Decodes `data`; with `strict`, stops at the first byte sequence that is not GBK and returns
// its offset; otherwise replaces such sequences with U+FFFD and returns -1.
long decode(std::string_view in, bool strict, std::string& out) {
  const size_t total = in.size();
  while (!in.empty()) {
    // The longest run of well-formed characters goes to the system in one call.
    size_t run = 0;
    while (run < in.size()) {
      size_t len = unitLength(in.substr(run));
      if (len == 0) break;
      run += len;
    }
    if (run > 0 && !decodeMapped(in.substr(0, run), out)) {
      // A pair in the run has no character: find it by converting one character at a time.
      size_t at = 0;
      while (at < run) {
        size_t len = unitLength(in.substr(at));
        if (!decodeMapped(in.substr(at, len), out)) {
          if (strict) return long(total - in.size() + at);
          out += "\xEF\xBF\xBD";
        }
        at += len;
      }
    }
    in.remove_prefix(run);
    if (in.empty()) break;
    if (strict) return long(total - in.size());
    // Not GBK: a pair when the lead byte has a well-formed trail (handled above), else one byte.
    out += "\xEF\xBF\xBD";
    in.remove_prefix(1);
  }
  return -1;
}

// The length of the well-formed UTF-8 sequence at the start of `in`, or 0.
size_t utf8Length(std::string_view in) {
  uint8_t c = uint8_t(in[0]);
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || in.size() < len) return 0;
  // MB_ERR_INVALID_CHARS refuses overlong forms, surrogates and values past U+10FFFF.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in.data(), int(len), nullptr, 0) > 0 ? len : 0;
}

// The GBK bytes of `text` when every character has one; false else.
bool encodeMapped(std::string_view text, std::string& out) {
  std::wstring wide = widen(text);
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                              &usedDefault);
  if (n <= 0 || usedDefault) return false;
  size_t old = out.size();
  out.resize(old + size_t(n));
  WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), out.data() + old, n,
                      nullptr, nullptr);
  return true;
}

}  // namespace

std::string gbkDecode(ByteView data) {
  std::string out;
  out.reserve(data.size() + data.size() / 2);
  decode(asText(data), false, out);
  return out;
}

Result<std::string> gbkDecodeStrict(ByteView data) {
  std::string out;
  long bad = decode(asText(data), true, out);
  if (bad >= 0) return fail(formatMessage("GBK 解码失败：第 %d 字节", int(bad)));
  return out;
}

Result<Bytes> gbkEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool wellFormed =
      text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0) > 0;
  if (wellFormed && encodeMapped(text, out)) return Bytes(out.begin(), out.end());
  // Find the character that stops it, for the message.
  out.clear();
  for (size_t at = 0; at < text.size();) {
    size_t len = utf8Length(text.substr(at));
    if (len == 0 || !encodeMapped(text.substr(at, len), out)) {
      return fail(formatMessage("文本无法用 GBK 编码：第 %d 字节", int(at)));
    }
    at += len;
  }
  return Bytes(out.begin(), out.end());
}
