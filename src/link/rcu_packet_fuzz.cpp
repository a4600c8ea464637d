// Feeds arbitrary datagrams to both RCU packet decoders and checks what they promise: a packet
// that decodes encodes back to the same bytes, and the pass-through splitter hands over only
// data that lies inside the datagram.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "link/rcu_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView datagram(data, size);

  if (auto packet = decodeRCU(datagram)) {
    const Bytes again = encodeRCU(packet->head, packet->cmd, packet->frame, packet->project, packet->data, packet->mac);
    if (packet->head == kHeadAA56 && (again.size() != size || !std::equal(again.begin(), again.end(), data))) {
      std::abort();
    }
  }

  size_t consumed = 0;
  auto status = udpFrames(datagram, [&](uint8_t, ByteView payload) {
    if (payload.data() < data || payload.data() + payload.size() > data + size) std::abort();
    consumed = size_t(payload.data() + payload.size() - data) + 2;
  });
  if (status.has_value() && consumed != size) std::abort();
  return 0;
}
