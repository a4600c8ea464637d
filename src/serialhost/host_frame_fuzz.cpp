// Feeds an arbitrary byte stream, cut into chunks, to the host reply matcher and checks what it
// promises: a found reply has exactly the awaited length, was present in the stream behind the
// awaited header, and its frame sums to 0xFF; and the debug echo matcher agrees with a plain
// search of the whole stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <string>

#include "serialhost/host_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t sequence = data[0] & 0x1F;
  const size_t replyLength = data[1] % 32;
  const size_t cut = 1 + data[2] % 16;  // chunk size
  const ByteView stream(data + 3, size - 3);

  HostReplyMatcher matcher(sequence, rcucmd::kSerialReadRegisters, replyLength);
  HostDebugEchoMatcher echo(sequence);
  bool found = false, echoed = false;
  for (size_t at = 0; at < stream.size(); at += cut) {
    ByteView chunk = stream.subspan(at, std::min(cut, stream.size() - at));
    found = matcher.feed(chunk);
    echoed = echo.feed(chunk);
  }

  if (found) {
    const Bytes& reply = matcher.reply();
    if (reply.size() != replyLength) std::abort();
    Bytes frame = buildHostFrame(sequence, rcucmd::kSerialReadRegisters + 0x10, reply);
    auto it = std::search(stream.begin(), stream.end(), frame.begin(), frame.begin() + 6);
    if (it == stream.end()) std::abort();
    bool present = false;
    for (; it != stream.end(); it = std::search(it + 1, stream.end(), frame.begin(), frame.begin() + 6)) {
      if (size_t(stream.end() - it) >= frame.size() && std::equal(frame.begin(), frame.end(), it)) present = true;
    }
    if (!present) std::abort();
  }

  std::string text(asText(stream));
  if (echoed != (text.find(hostDebugEcho(sequence)) != std::string::npos)) std::abort();
  return 0;
}
