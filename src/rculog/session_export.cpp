/*
 * Turns records into CSV or JSON text, and raw bytes into a hexadecimal view. The CSV goes out
 * line by line through a buffered writer, while the JSON text is built whole in memory. The view
 * walks the raw bytes and the segment list side by side to find the host address of each line.
 */
#include "rculog/session_export.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/csv.h"
#include "platform/buffered_writer.h"
#include "platform/files.h"

namespace {

constexpr size_t kWriteBuffer = 1 << 16;
constexpr size_t kViewLineBytes = 16;
// 16 bytes of two digits with a blank between neighbours: 16 * 2 + 15 = 47. Shorter lines are
// padded to it, which keeps the text column aligned.
constexpr size_t kViewHexWidth = 47;

}  // namespace

Status writeRecordsCsv(const std::filesystem::path& path, const RCULogRecords& records) {
  auto file = openWritable(path, OpenMode::Truncate);
  if (!file) return fail(file.error());
  BufferedWriter out(**file, kWriteBuffer);
  std::string line = kUtf8Bom;
  appendCsvLine(line, {"SN", "时间", "主类型", "子事件", "详情摘要", "原始载荷(Hex)"});
  Status written = out.write(asBytes(line));
  records.forEach([&](const RCULogRecord& r) {
    // forEach cannot be stopped early, so after a failed write the remaining records are passed
    // over and the first error is kept.
    if (!written) return;
    line.clear();
    const std::string sn = std::to_string(r.SN);
    appendCsvLine(line, {sn, r.Timestamp(), r.TypeName(), r.SubName(), r.Text(), r.Raw()});
    written = out.write(asBytes(line));
  });
  if (written) written = out.flush();
  // Closes even after a failed write, whose error then wins over one from closing.
  Status closed = (*file)->close();
  if (!written) return written;
  return closed;
}

std::string recordsJson(const RCULogRecords& records) {
  OrderedJson list = OrderedJson::array();
  list.get_ref<OrderedJson::array_t&>().reserve(records.size());
  records.forEach([&](const RCULogRecord& r) { list.push_back(r); });
  return toJsonIndented(list);
}

Result<std::string> hexView(const RCUSession& session, int64_t offset, int64_t length) {
  const Bytes& raw = *session.Raw;
  // Checking offset and length first also keeps offset + length below from overflowing.
  if (offset < 0 || offset > int64_t(raw.size()) || length < 1 || length > kMaxViewBytes) return fail(kBadViewRange);
  const size_t end = size_t(std::min<int64_t>(offset + length, int64_t(raw.size())));
  const std::vector<RCUSegment>& segments = *session.Segments;
  // Segments are in raw order: the received one holding a position is found by a cursor that
  // only moves forward.
  auto seg = std::upper_bound(segments.begin(), segments.end(), offset,
                              [](int64_t at, const RCUSegment& s) { return at < s.Offset; });
  if (seg != segments.begin()) --seg;

  std::string out;
  std::string hex;
  for (size_t i = size_t(offset); i < end;) {
    size_t lineEnd = std::min(i + kViewLineBytes, end);
    uint32_t address = uint32_t(session.Address + i);
    const int64_t at = int64_t(i);
    while (seg != segments.end() && (seg->Missing ? seg->Offset <= at : seg->Offset + seg->Length <= at)) ++seg;
    if (seg != segments.end() && !seg->Missing && seg->Offset <= at && at < seg->Offset + seg->Length) {
      // A missing block takes no room in Raw, so addresses jump there: after a received block of
      // 1024 bytes at 0x1000 and a missing one of the same size, position 1024 shows 0x1800.
      address = uint32_t(seg->Address + (i - size_t(seg->Offset)));
      lineEnd = std::min(lineEnd, size_t(seg->Offset + seg->Length));
    }
    const ByteView bytes = ByteView(raw).subspan(i, lineEnd - i);
    hex.clear();
    appendHexBytes(hex, bytes);
    fmt::format_to(std::back_inserter(out), "{:08X}  {:<{}}  ", address, hex, kViewHexWidth);
    for (uint8_t b : bytes) out.push_back(b >= 32 && b <= 126 ? char(b) : '.');
    out.push_back('\n');
    i = lineEnd;
  }
  return out;
}
