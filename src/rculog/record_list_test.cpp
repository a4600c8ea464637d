#include "rculog/record_list.h"

#include <gtest/gtest.h>

#include "rculog/log_frames_testing.h"

namespace {

// The records of `bytes`, kept as frame places in them and as whole records.
struct Kept {
  std::shared_ptr<const Bytes> raw;
  std::vector<LogFrame> frames;
  std::vector<RCULogRecord> records;
};

Kept parsed(uint32_t seed, size_t count) {
  Kept k;
  k.raw = std::make_shared<const Bytes>(logtesting::sampleStream(count, seed, true).bytes);
  rcuLogParser().feedFrames(*k.raw, true, k.frames);
  k.records = rcuLogParser().feed(*k.raw, true);
  return k;
}

}  // namespace

// A merged session: frames of one file, whole records of a JSON import, frames of another file.
// Every range reads the records in order, across the parts, however they are kept.
TEST(RCULogRecords, RangesReadTheRecordsAcrossPartsKeptEitherWay) {
  const Kept a = parsed(1, 30), json = parsed(2, 20), b = parsed(3, 25);
  RCULogRecords first;
  first.appendFrames(a.raw, std::span(a.frames).first(10));
  first.appendFrames(a.raw, std::span(a.frames).subspan(10));  // joins the part before
  RCULogRecords list;
  list.append(first);
  list.append(json.records);
  list.appendFrames(b.raw, b.frames);

  std::vector<RCULogRecord> want = a.records;
  want.insert(want.end(), json.records.begin(), json.records.end());
  want.insert(want.end(), b.records.begin(), b.records.end());
  ASSERT_EQ(list.size(), want.size());
  EXPECT_EQ(list.decoded(), want);
  EXPECT_EQ(list[29], want[29]);
  EXPECT_EQ(list[30], want[30]);
  EXPECT_EQ(list[want.size() - 1], want.back());

  struct Range {
    size_t first, end;
  } ranges[] = {{0, 0}, {0, 5}, {25, 35}, {30, 50}, {49, 51}, {40, 1000}, {74, 75}, {75, 80}};
  for (const Range& r : ranges) {
    std::vector<RCULogRecord> got;
    list.forEach([&](const RCULogRecord& rec) { got.push_back(rec); }, r.first, r.end);
    const size_t end = std::min(r.end, want.size()), first = std::min(r.first, end);
    EXPECT_EQ(got, std::vector<RCULogRecord>(want.begin() + long(first), want.begin() + long(end)))
        << r.first << ".." << r.end;
  }

  RCULogRecords whole;
  whole.append(want);
  EXPECT_EQ(whole, list);
  whole.append(std::vector<RCULogRecord>{want.front()});
  EXPECT_NE(whole, list);
}
