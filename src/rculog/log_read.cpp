/*
 * Reads a window of a host's log ring or SRAM in blocks, as one task of the RCU service. The
 * caller only has the options checked and the task started; the task builds a session, fixes the
 * window, requests the blocks in order and hands log bytes to a parser. Raw bytes, segments and
 * records collect in the session, while a second list holds the records not yet sent to the page.
 * Success, failure, an exception and a stop all lead into the same closing steps, which flush, set
 * the status, save if asked and release the session in the table.
 */
#include "rculog/log_read.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include "base/cancel.h"
#include "base/time_format.h"
#include "base/trim.h"
#include "link/rcu_commands.h"
#include "rculog/log_parser.h"
#include "rculog/records_event.h"

namespace {

constexpr char kUnknownKind[] = "未知读取方式";
constexpr char kBadLength[] = "读取长度应为 1～64 MiB";
constexpr char kBadSram[] = "SRAM 地址或长度无效";
constexpr char kSramNeedsLength[] = "SRAM 读取需要指定长度";
constexpr char kNoLog[] = "当前主机暂无日志，状态 0x%02X";
constexpr char kShortAreaInfo[] = "日志区信息回复不完整";
constexpr char kBadBounds[] = "日志区边界或写指针无效";
constexpr char kBlockStatus[] = "读取状态 0x%02X";
constexpr char kBlockLength[] = "SRAM 返回长度不匹配";
constexpr char kThreeFailures[] = "连续三个读取块失败，已保留部分数据";
constexpr char kPartial[] = "部分完成：读取 %d / %d 字节，存在缺失块";
constexpr char kAutoSaveFailed[] = "自动保存失败：";

constexpr uint8_t kAreaInfo = 0x01;
constexpr uint8_t kLogBlock = 0x02;
constexpr uint8_t kSramBlock = 0x03;
// An area reply carries three little-endian 32-bit values at offsets 3, 7 and 11, so the last one
// ends at byte 15.
constexpr size_t kAreaInfoBytes = 15;
// A block reply starts with operation, status, the address at offset 2 and the length at offset 6;
// its data begins at byte 8.
constexpr size_t kBlockHeadBytes = 8;
// Largest accepted last minus first. Both ends belong to the area, so its size is one more:
// 0x4000000 bytes, equal to kMaxReadBytes.
constexpr int64_t kMaxAreaSpan = 0x3FFFFFF;
constexpr int kFailuresInARow = 3;

// One read: the session it fills, its window, the parser and the page reports.
class LogRead {
 public:
  LogRead(RCUService& service, RCUSessions& sessions, const RCUReadOptions& options, ReadTiming timing,
          std::stop_token ctx, const RCUHost& host)
      : service_(service), sessions_(sessions), options_(options), timing_(timing), ctx_(std::move(ctx)),
        host_(host), isLog_(options.Kind == "log") {}

  // Creates and registers the session, reads, and runs the finishing steps on every way out.
  Status run(const SessionSaver& save) {
    const auto created = std::chrono::system_clock::now();
    session_.ID = newSessionID();
    session_.Name = fileStamp(created).substr(4) + " " + host_.IP;  // MMdd-HHmmss
    session_.HostID = host_.ID;
    session_.IP = host_.IP;
    session_.MAC = host_.MAC;
    session_.Kind = options_.Kind;
    session_.Status = "读取中";
    lastFlush_ = std::chrono::steady_clock::now();
    sessions_.beginCollecting(session_);
    emitStart();

    Status result = ok();
    try {
      result = read();
    } catch (const std::exception& e) {
      result = fail(Error(e.what()));  // the data gathered is still kept and reported
    }
    return finish(std::move(result), save);
  }

 private:
  Status read() {
    if (isLog_) {
      if (Status window = logWindow(); !window) return window;
    } else {
      // startRCURead has parsed the same text and refused it if invalid, so the optional holds a
      // value here.
      session_.Address = *parseReadAddress(options_.Address);
      session_.Requested = options_.Length;
    }
    // Room for the whole window, claimed by the system only as it fills: Raw never moves.
    session_.Raw->reserve(size_t(session_.Requested));
    if (isLog_) session_.Records->reserveFrames(session_.Raw, size_t(session_.Requested) / rcuLogParser::kMinFrameBytes);
    return readBlocks();
  }

  // Asks for the log area and places the window just before the write pointer.
  Status logWindow() {
    const uint8_t ask[] = {kAreaInfo};
    auto reply = service_.request(ctx_, rcucmd::kReadMemory, ask,
                                  [](ByteView d) { return d.size() >= 2 && d[0] == kAreaInfo; }, host_);
    if (!reply) return fail(reply.error());
    const Bytes& d = *reply;
    if (d[1] != 0) return fail(errorf(kNoLog, d[1]));
    if (d.size() < kAreaInfoBytes) return fail(kShortAreaInfo);
    const uint32_t w = le32(&d[3]);
    first_ = le32(&d[7]);
    const uint32_t last = le32(&d[11]);
    // Subtracted in 64 bits, so a last address below the first gives a negative span instead of a
    // huge unsigned one.
    const int64_t span = int64_t(last) - int64_t(first_);
    if (span < 0 || span > kMaxAreaSpan || w < first_ || w > last) return fail(kBadBounds);

    area_ = span + 1;
    const int64_t n = options_.All || options_.Length > area_ ? area_ : options_.Length;
    // Steps back n bytes from the write pointer inside the ring. Adding area_ keeps the sum from
    // going negative, as n is at most area_. With first 0x1000, area 4096, w 0x1100 and n 1024:
    // 256 - 1024 + 4096 = 3328, so the window starts at 0x1D00. For n equal to area_ it starts at
    // w itself.
    session_.Address = uint32_t(first_ + ((int64_t(w) - first_) - n + area_) % area_);
    session_.Requested = n;
    return ok();
  }

  // Walks the window block by block. `covered` counts window bytes dealt with, read or missing,
  // while Read counts only those that arrived; the difference is what makes a read partial.
  Status readBlocks() {
    const int64_t n = session_.Requested;
    const uint8_t op = isLog_ ? kLogBlock : kSramBlock;
    int64_t covered = 0;
    int failedInARow = 0;
    while (covered < n) {
      if (Status running = checkStop(ctx_); !running) return running;
      // Only the start address wraps. A block that reaches past the ring's last byte is still
      // requested whole.
      const uint32_t a = isLog_ ? uint32_t(first_ + ((int64_t(session_.Address) - first_) + covered) % area_)
                                : uint32_t(session_.Address + uint64_t(covered));
      const uint16_t l = uint16_t(std::min<int64_t>(n - covered, kReadBlockBytes));
      uint8_t ask[7] = {op};
      putLe32(&ask[1], a);
      putLe16(&ask[5], l);
      auto reply = service_.request(ctx_, rcucmd::kReadMemory, ask, [&](ByteView d) {
        // An error reply is accepted on its operation alone; a good one must also echo the
        // requested address, so an answer to another block isn't taken for this one.
        return d.size() >= 2 && d[0] == op && (d[1] != 0 || (d.size() >= kBlockHeadBytes && le32(&d[2]) == a));
      }, host_);
      Status judged = judge(reply, l);
      // Advances for a failed block too, so the loop goes on with the next address and doesn't ask
      // for this one again.
      covered += l;

      if (!judged) {
        // A request that failed while a stop was requested isn't recorded as a missing block.
        if (Status running = checkStop(ctx_); !running) return running;
        // A missing segment has the length that was asked for but adds nothing to Raw; its offset
        // is where the next good block will begin.
        session_.Segments->push_back({a, int64_t(session_.Raw->size()), l, true});
        if (isLog_) parser_.missingFrames(l, frames_);
        keep();
        service_.log("error", formatMessage("0x%08X: %v", a, judged.error()));
        // Counted after the segment is stored and the error logged, so the third failed block is
        // recorded like the others.
        if (++failedInARow >= kFailuresInARow) return fail(kThreeFailures);
        continue;
      }
      session_.Segments->push_back({a, int64_t(session_.Raw->size()), l, false});
      const ByteView data = ByteView(*reply).subspan(kBlockHeadBytes);
      session_.Raw->insert(session_.Raw->end(), data.begin(), data.end());
      session_.Read += l;
      // The second argument marks the end of the data, true only when this block completes the
      // window.
      if (isLog_) parser_.feedFrames(data, covered == n, frames_);
      keep();
      if (covered == n || std::chrono::steady_clock::now() - lastFlush_ >= timing_.flushInterval ||
          unsent() > timing_.flushRecords) {
        flush();
      }
      failedInARow = 0;
    }
    if (session_.Read < session_.Requested) return fail(errorf(kPartial, session_.Read, session_.Requested));
    return ok();
  }

  // Reading d[1] relies on the request's filter, which lets through only replies of at least two
  // bytes. The length must agree twice: in the header field and in the actual size of the reply.
  static Status judge(const Result<Bytes>& reply, uint16_t length) {
    if (!reply) return fail(reply.error());
    const Bytes& d = *reply;
    if (d[1] != 0) return fail(errorf(kBlockStatus, d[1]));
    if (d.size() < kBlockHeadBytes || le16(&d[6]) != length || d.size() != size_t(length) + kBlockHeadBytes) {
      return fail(kBlockLength);
    }
    return ok();
  }

  // Adds the frames the parser found to the session's records.
  void keep() {
    session_.Records->appendFrames(session_.Raw, frames_);
    unsent_.insert(unsent_.end(), frames_.begin(), frames_.end());
    frames_.clear();
  }

  size_t unsent() const { return unsent_.size(); }

  // The records not sent yet (if any), then the progress.
  void flush() {
    if (!unsent_.empty()) {
      // Their text is written by the page's delivery, not here.
      service_.emitStream("rcu-records", recordsEventArgs(session_.ID, *session_.Raw, unsent_));
      unsent_.clear();
    }
    service_.emit("rcu-read-progress", Json::array({session_.ID, session_.Read, session_.Requested}));
    lastFlush_ = std::chrono::steady_clock::now();
  }

  // The session as it starts (no records yet).
  void emitStart() {
    std::string args = "[";
    appendSessionJson(args, session_);
    args.push_back(']');
    service_.emitText("rcu-session", std::move(args));
  }

  // Order matters: the last records are flushed first, and saving comes before the closing session
  // event so that the event carries the saver's changes and any save error.
  Status finish(Status result, const SessionSaver& save) {
    // A stop, an error or a missing last block leaves the loop without telling the parser that the
    // data has ended, so it is told here.
    if (isLog_) parser_.feedFrames({}, true, frames_);
    keep();
    flush();

    // A stop takes precedence over the result: the status says stopped and Error isn't filled from
    // the result.
    const bool stopped = ctx_.stop_requested();
    if (stopped) {
      session_.Status = "已停止";
    } else if (!result) {
      session_.Status = session_.Read >= 1 ? "部分完成" : "失败";
      session_.Error = result.error().message();
    } else {
      session_.Status = session_.Read < session_.Requested ? "部分完成" : "完整完成";
    }

    if (options_.AutoSave && !session_.Raw->empty()) {
      if (Status saved = save(session_); !saved) {
        const std::string why = kAutoSaveFailed + saved.error().message();
        if (!session_.Error.empty()) session_.Error += "；";
        session_.Error += why;
        session_.Status += "（保存失败）";
        service_.log("error", why);
        // A failed save turns even a complete read into a failed task, whose message joins the
        // extended status and error.
        result = fail(formatMessage("%s：%s", session_.Status, session_.Error));
      }
    }
    // Read by the page's delivery after this returns: the session's lists change no more.
    service_.emitStream("rcu-session", sessionEventArgs(session_));
    sessions_.finishCollecting(session_);
    return result;
  }

  RCUService& service_;
  RCUSessions& sessions_;
  const RCUReadOptions options_;
  const ReadTiming timing_;
  const std::stop_token ctx_;
  const RCUHost host_;
  const bool isLog_;

  RCUSession session_;
  rcuLogParser parser_;
  std::vector<LogFrame> frames_;  // found by the parser, not yet kept; kept for its capacity
  std::vector<LogFrame> unsent_;  // kept, not yet sent to the page
  int64_t first_ = 0;  // log area: first address S
  int64_t area_ = 0;   // log area: size Z
  std::chrono::steady_clock::time_point lastFlush_;
};

}  // namespace

void from_json(const Json& j, RCUReadOptions& o) {
  readMember(j, "HostID", o.HostID);
  readMember(j, "Kind", o.Kind);
  readMember(j, "Address", o.Address);
  readMember(j, "Length", o.Length);
  readMember(j, "All", o.All);
  readMember(j, "AutoSave", o.AutoSave);
}

// from_chars takes no "0x" in base 16, hence the prefix is removed first. It stops at the first
// non-digit, so "12G4" fails the end check, and more than 32 bits sets ec.
std::optional<uint32_t> parseReadAddress(std::string_view text) {
  text = trimSpace(text);
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Status startRCURead(RCUService& service, RCUSessions& sessions, SessionSaver save, const RCUReadOptions& options,
                    ReadTiming timing) {
  if (options.Kind != "log" && options.Kind != "sram") return fail(kUnknownKind);
  // All skips the length check, so an SRAM read with All gets as far as its own message below.
  if (!options.All && (options.Length < 1 || options.Length > kMaxReadBytes)) return fail(kBadLength);
  if (options.Kind == "sram") {
    const std::optional<uint32_t> address = parseReadAddress(options.Address);
    // The window must end within 32-bit addresses: 0xFFFFFFF0 leaves 16 bytes, so a length of 17
    // is refused.
    if (!address || options.Length > (int64_t(1) << 32) - int64_t(*address)) return fail(kBadSram);
    if (options.All) return fail(kSramNeedsLength);
  }
  const char* title = options.Kind == "log" ? "读取日志" : "读取 SRAM";
  // The returned status covers only the start. Saver and options are captured by value because the
  // task may run after this function has returned.
  return service.start(options.HostID, title,
                       [&service, &sessions, save = std::move(save), options, timing](std::stop_token ctx,
                                                                                       const RCUHost& host) {
                         return LogRead(service, sessions, options, timing, std::move(ctx), host).run(save);
                       });
}
