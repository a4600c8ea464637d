// Feeds arbitrary bytes to the log scanner in pieces of random sizes and checks that the pieces
// give exactly the records of one feed, that little is kept between feeds, that offsets stay
// inside the stream and that every record survives its JSON form. The first four input bytes
// seed the split points.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "rculog/log_parser.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t seed;
  std::memcpy(&seed, data, 4);
  ByteView stream(data + 4, size - 4);

  rcuLogParser one;
  std::vector<RCULogRecord> whole = one.feed(stream, true);
  check(one.base() == int64_t(stream.size()) && one.pendingBytes() == 0);

  std::mt19937 rng(seed);
  rcuLogParser pieces;
  std::vector<RCULogRecord> got;
  for (size_t at = 0; at < stream.size();) {
    size_t n = std::min<size_t>(stream.size() - at, rng() % 600);
    std::vector<RCULogRecord> part = pieces.feed(stream.subspan(at, n), false);
    got.insert(got.end(), part.begin(), part.end());
    check(pieces.pendingBytes() < rcuLogParser::kMaxFrameBytes);
    at += n;
  }
  std::vector<RCULogRecord> rest = pieces.feed({}, true);
  got.insert(got.end(), rest.begin(), rest.end());
  check(got == whole);

  int64_t end = 0;
  for (const RCULogRecord& r : whole) {
    check(r.Valid && r.Offset >= end && r.Offset + r.Length <= int64_t(stream.size()));
    end = r.Offset + r.Length;
    Result<RCULogRecord> back = decodeRCULogRecord(Json(r));
    check(back && *back == r);
    check(!toJson(OrderedJson(r)).empty());
  }
  return 0;
}
