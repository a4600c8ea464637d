#include "base/gbk.h"

#include <cerrno>

#include <iconv.h>

namespace {

// One iconv descriptor, used by one caller at a time.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of `in` as possible, appending to `out`. Returns 0 when all was converted,
  // otherwise the errno that stopped it; `in` then starts at the offending bytes.
  int convert(std::string_view& in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[4096];
    while (true) {
      char* src = const_cast<char*>(in.data());
      size_t srcLeft = in.size();
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      int err = (r == size_t(-1)) ? errno : 0;
      out.append(buf, dst - buf);
      in.remove_prefix(in.size() - srcLeft);
      if (err == E2BIG) continue;
      if (err == 0) {
        char* flushDst = buf;
        size_t flushLeft = sizeof buf;
        iconv(cd_, nullptr, nullptr, &flushDst, &flushLeft);
        out.append(buf, flushDst - buf);
      }
      return err;
    }
  }

 private:
  iconv_t cd_;
};

Converter& decoder() {
  thread_local Converter c("UTF-8", "GBK");
  return c;
}

Converter& encoder() {
  thread_local Converter c("GBK", "UTF-8");
  return c;
}

bool isTrailByte(uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE); }

}  // namespace

std::string gbkDecode(ByteView data) {
  std::string out;
  out.reserve(data.size() + data.size() / 2);
  std::string_view in = asText(data);
  Converter& c = decoder();
  while (!in.empty()) {
    if (c.convert(in, out) == 0) break;
    // Skip what is not GBK: a pair when the lead byte has a well-formed trail, else one byte.
    uint8_t lead = uint8_t(in[0]);
    size_t skip = (lead >= 0x81 && lead <= 0xFE && in.size() > 1 && isTrailByte(uint8_t(in[1]))) ? 2 : 1;
    out += "\xEF\xBF\xBD";
    in.remove_prefix(skip);
  }
  return out;
}

Result<std::string> gbkDecodeStrict(ByteView data) {
  std::string out;
  std::string_view in = asText(data);
  size_t total = in.size();
  if (decoder().convert(in, out) != 0) {
    return fail(formatMessage("GBK 解码失败：第 %d 字节", int(total - in.size())));
  }
  return out;
}

Result<Bytes> gbkEncode(std::string_view text) {
  std::string out;
  std::string_view in = text;
  Converter& c = encoder();
  if (!c.valid()) return fail("GBK 编码不可用");
  if (c.convert(in, out) != 0) {
    return fail(formatMessage("文本无法用 GBK 编码：第 %d 字节", int(text.size() - in.size())));
  }
  return Bytes(out.begin(), out.end());
}
