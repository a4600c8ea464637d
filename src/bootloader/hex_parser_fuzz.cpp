// Fuzzes the Intel HEX reader: any input must give an image or an error, never a crash, and an
// image must respect the reader's limits.
#include <cstdlib>

#include "bootloader/hex_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto image = parseHex(ByteView(data, size));
  if (image && (image->data.empty() || image->data.size() > kMaxHexSpan ||
                uint64_t(image->start) + image->data.size() > 0xFFFFFFFFull)) {
    std::abort();
  }
  return 0;
}
