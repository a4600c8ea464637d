// Decodes every field from arbitrary register words and encodes arbitrary text into every
// field, checking what the codec promises: decoding never fails, an accepted text gives exactly
// the field's width in bytes, and those bytes decode to a text that encodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "serialhost/register_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterWords words;
  for (size_t i = 0; i + 4 <= size && i < 0x1000; i += 4) words[uint32_t(i) & 0x0FFC] = le32(data + i);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const SerialRegisterField& field : serialRegisterFieldTable()) {
    (void)decodeRegisterField(field, words);
    auto bytes = encodeRegisterField(field, text);
    if (!bytes) continue;
    if (bytes->size() != field.Width) std::abort();
    RegisterWords written;
    putRegisterBytes(written, field.Offset, *bytes);
    // Domains are cut at their length field, which is written separately.
    if (field.isDomain()) continue;
    auto again = encodeRegisterField(field, decodeRegisterField(field, written));
    if (!again || *again != *bytes) std::abort();
  }
  return 0;
}
