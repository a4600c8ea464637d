#include "base/rcu_text.h"

#include <algorithm>

#include "base/gbk.h"
#include "base/trim.h"

std::string rcuText(ByteView field) {
  std::string text;
  appendRcuText(text, field);
  return text;
}

void appendRcuText(std::string& out, ByteView field) {
  ByteView text = field.first(std::find(field.begin(), field.end(), 0) - field.begin());
  // GBK keeps ASCII as it is: most fields need no decoding at all.
  if (std::all_of(text.begin(), text.end(), [](uint8_t b) { return b < 0x80; })) {
    out.append(trimSpace(asText(text)));
    return;
  }
  // The strict decoder, not the lenient one: a field that fails as GBK keeps its own bytes
  // instead of turning every undecodable pair into U+FFFD, which preserves UTF-8 texts.
  Result<std::string> decoded = gbkDecodeStrict(text);
  out.append(trimSpace(decoded ? std::string_view(*decoded) : asText(text)));
}
