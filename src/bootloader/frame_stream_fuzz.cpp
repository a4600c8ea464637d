// Fuzzes the frame stream: arbitrary bytes, fed in chunks of a size the input names, must only
// ever yield whole, valid frames, each a run of the input that follows the previous one.
#include <algorithm>
#include <cstdlib>

#include "bootloader/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t every = size_t(data[0] % 16) + 1;
  const ByteView input(data + 1, size - 1);

  FrameStream stream;
  const uint8_t* consumed = input.data();  // frames never overlap and keep their order
  for (size_t at = 0; at < input.size(); at += every) {
    stream.feed(input.subspan(at, std::min(every, input.size() - at)), [&](ByteView frame) {
      if (frame.size() < kFrameHeaderBytes) std::abort();
      const BootFrameView view(frame);
      if (view.length() != frame.size() || view.command() < kHandshake || view.command() > kVerify ||
          !sumsToFF(frame)) {
        std::abort();
      }
      const uint8_t* end = input.data() + std::min(input.size(), at + every);
      const uint8_t* found = std::search(consumed, end, frame.begin(), frame.end());
      if (found == end) std::abort();
      consumed = found + frame.size();
    });
    if (stream.buffered() > at + every) std::abort();
  }
  return 0;
}
