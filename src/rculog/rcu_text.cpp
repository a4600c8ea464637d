#include "rculog/rcu_text.h"

#include <algorithm>

#include "base/gbk.h"
#include "base/trim.h"

std::string rcuText(ByteView field) {
  ByteView text = field.first(std::find(field.begin(), field.end(), 0) - field.begin());
  // GBK keeps ASCII as it is: most fields need no decoding at all.
  if (std::all_of(text.begin(), text.end(), [](uint8_t b) { return b < 0x80; })) {
    return std::string(trimSpace(asText(text)));
  }
  // The strict decoder, not the lenient one: a field that fails as GBK keeps its own bytes
  // instead of turning every undecodable pair into U+FFFD, which preserves UTF-8 texts.
  Result<std::string> decoded = gbkDecodeStrict(text);
  if (!decoded) return std::string(trimSpace(asText(text)));
  return std::string(trimSpace(*decoded));
}
