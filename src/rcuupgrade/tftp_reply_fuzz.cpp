// Fuzzes the reading of TFTP replies: an ACK is recognised only in a datagram of exactly four
// bytes, an ERROR in one of at least four.
#include <cstdlib>

#include "rcuupgrade/tftp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TFTPReply reply = parseTFTPReply(ByteView(data, size));
  if (reply.kind == TFTPReply::Kind::Ack && size != 4) std::abort();
  if (reply.kind != TFTPReply::Kind::Other && size < 4) std::abort();
  return 0;
}
