// The RCU event log parser: finds record frames in a byte stream that arrives block by block,
// checks them, notices gaps in their sequence numbers and decodes each into an RCULogRecord.
//
// Record frame (little-endian, L = frame length):
//   0: A5   1: sequence number   2–3: L (13 to 525)   4: not interpreted
//   5–6: packed date (big-endian: day bits 0–4, month 5–9, year − 2000 10–14)
//   7: record type   8–11: milliseconds since midnight   12..L−2: payload   L−1: 5A
// and all L bytes add up to 0xFF modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "rculog/log_record.h"

// Where the scanner found a record's frame: enough to decode the record again from the bytes
// that were fed to the scanner (a record kept this way costs these few bytes, not its texts).
struct LogFrame {
  int64_t Offset = 0;   // the record's frame_offset: the frame's position in the scanned stream
  uint32_t At = 0;      // position of the frame's first byte among all bytes fed to the scanner
  uint16_t Length = 0;  // the frame's length in bytes
  bool Gap = false;     // the record's sn_gap

  bool operator==(const LogFrame&) const = default;
};

// Decodes one valid frame (as the scanner finds it, at least 13 bytes) found at `offset` in its
// stream. Never fails: whatever is wrong with the contents goes into the record's Warning.
// The secret of an MQTT parameters record (type 2, sub-event 5) never reaches the record.
RCULogRecord parseRCULog(ByteView frame, int64_t offset);
// The record of `frame`, which lies in `fed` (the bytes fed to the scanner that found it).
RCULogRecord decodeLogFrame(ByteView fed, const LogFrame& frame);

// The scanner of one stream (one read or one loaded file). It keeps the bytes of a frame that
// has not completed yet, the stream position of the first kept byte and the last sequence
// number seen. Not thread-safe: one owner feeds it.
class rcuLogParser {
 public:
  static constexpr uint8_t kStartMark = 0xA5;
  static constexpr uint8_t kEndMark = 0x5A;
  static constexpr size_t kMinFrameBytes = 13;
  static constexpr size_t kMaxFrameBytes = 525;

  // Appends `data` to the kept bytes and returns every record completed by them, in stream
  // order, with the frame's stream offset. An unfinished frame is kept for the next call;
  // bytes that form no valid frame are skipped. With `final`, nothing is kept: frames that
  // cannot complete are given up (a call with no bytes and `final` ends a stream).
  std::vector<RCULogRecord> feed(ByteView data, bool final);

  // Reports `count` bytes of the stream that were never received. The kept bytes cannot
  // complete a frame any more and are given up as by a final feed, whose records (only whole
  // frames that lay behind a false start mark) are returned; the stream position then moves
  // past the missing bytes. The last sequence number stays, so the first record after the
  // gap is compared with the last one before it.
  std::vector<RCULogRecord> missing(uint64_t count);

  // The same two, giving the places of the frames (appended to `out`) instead of records.
  void feedFrames(ByteView data, bool final, std::vector<LogFrame>& out);
  void missingFrames(uint64_t count, std::vector<LogFrame>& out);

  // Stream position of the first kept byte.
  int64_t base() const { return base_; }
  // Number of bytes kept for the next call (fewer than kMaxFrameBytes).
  size_t pendingBytes() const { return pending_.size(); }

 private:
  // Appends `data` to the kept bytes and calls take(LogFrame, frame bytes) for each frame
  // completed, in stream order; then keeps what may still begin a frame (nothing with `final`).
  template <typename Take>
  void consume(ByteView data, bool final, Take&& take);
  // Finds the frames in `buf` (which starts at stream position base_) and calls take() for
  // each; returns the position of the first byte to keep.
  template <typename Take>
  size_t scan(ByteView buf, bool final, Take& take);
  // Finds the valid frames in `buf` and puts their places in frames_; returns the position of
  // the first byte to keep.
  size_t findFrames(ByteView buf, bool final);

  struct FramePlace {
    size_t at;
    size_t length;
  };

  Bytes pending_;
  std::vector<FramePlace> frames_;  // scan's list, kept for its capacity
  RCULogRecordBuilder builder_;  // kept for its buffers' capacity
  int64_t base_ = 0;
  uint64_t fedBase_ = 0;  // position of the first kept byte among the bytes fed
  uint8_t lastSN_ = 0;
  bool seenSN_ = false;
};
