#include "rculog/read_session.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>

namespace {

template <typename J>
void segmentJson(J& j, const RCUSegment& s) {
  j = J::object();
  j["Address"] = s.Address;
  j["Offset"] = s.Offset;
  j["Length"] = s.Length;
  j["Missing"] = s.Missing;
}

}  // namespace

void to_json(Json& j, const RCUSegment& s) { segmentJson(j, s); }
void to_json(OrderedJson& j, const RCUSegment& s) { segmentJson(j, s); }

namespace {

// The members of both forms of a session, in the description file's order; the page's form
// (a Json object) sorts them by name.
template <typename J>
J sessionMembers(const RCUSession& s, const std::string& path, J records, J segments, bool withEmptyDigest,
                 const std::string& rawSHA256) {
  J j = J::object();
  j["ID"] = s.ID;
  j["Name"] = s.Name;
  j["HostID"] = s.HostID;
  j["IP"] = s.IP;
  j["MAC"] = s.MAC;
  j["Kind"] = s.Kind;
  j["Status"] = s.Status;
  j["Error"] = s.Error;
  j["Path"] = path;
  j["Address"] = s.Address;
  j["Requested"] = s.Requested;
  j["Read"] = s.Read;
  j["Records"] = std::move(records);
  j["Segments"] = std::move(segments);
  if (withEmptyDigest || !rawSHA256.empty()) j["RawSHA256"] = rawSHA256;
  return j;
}

// Where the page's form puts its lists: the empty lists written for them, the records before
// the segments (the members are in name order). A member name with its quotes cannot occur
// elsewhere in the text, since every quote inside a string value is escaped.
constexpr std::string_view kRecordsPlace = "\"Records\":[]";
constexpr std::string_view kSegmentsPlace = "\"Segments\":[]";
// Records and segments per piece of the text: some 250 KB of it.
constexpr size_t kPieceRecords = 512;
constexpr size_t kPieceSegments = 4096;

void appendNumber(std::string& out, int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A segment as toJson writes its Json form.
void appendSegmentJson(std::string& out, const RCUSegment& s) {
  out += "{\"Address\":";
  appendNumber(out, s.Address);
  out += ",\"Length\":";
  appendNumber(out, s.Length);
  out += s.Missing ? ",\"Missing\":true,\"Offset\":" : ",\"Missing\":false,\"Offset\":";
  appendNumber(out, s.Offset);
  out.push_back('}');
}

// The page's session object, written piece by piece: the members before the records, the
// records a piece at a time, the members up to the segments, the segments a piece at a time,
// the members after them (a 64 MiB read has 150,000 segments). Keeps a copy of the session (its
// lists shared), so that it may be read after the session has changed or gone.
class SessionTextReader : public EventTextSource::Reader {
 public:
  // `open` and `close` are written before and after the object.
  SessionTextReader(RCUSession session, std::string_view open, std::string_view close)
      : session_(std::move(session)), records_(session_.Records->size()), segments_(session_.Segments->size()) {
    text_ = open;
    text_ += toJson(sessionMembers<Json>(session_, session_.Path, Json::array(), Json::array(), false, session_.RawSHA256));
    text_ += close;
    recordsAt_ = text_.find(kRecordsPlace) + kRecordsPlace.size() - 1;
    segmentsAt_ = text_.find(kSegmentsPlace) + kSegmentsPlace.size() - 1;
  }

  bool next(std::string& out) override {
    if (stage_ == kRecords && written_ < records_) {
      const size_t first = written_;
      session_.Records->forEach([&](const RCULogRecord& r) { appendRecordJson(separate(out), r); }, first,
                                std::min(records_, first + kPieceRecords));
      return true;
    }
    if (stage_ == kSegments && written_ < segments_) {
      for (size_t end = std::min(segments_, written_ + kPieceSegments); written_ < end;) {
        appendSegmentJson(separate(out), (*session_.Segments)[written_]);
      }
      return true;
    }
    // The text up to the next list, or to the end.
    const size_t from = stage_ == kHead ? 0 : stage_ == kRecords ? recordsAt_ : segmentsAt_;
    const size_t to = stage_ == kHead ? recordsAt_ : stage_ == kRecords ? segmentsAt_ : text_.size();
    out.append(text_, from, to - from);
    written_ = 0;
    return ++stage_ <= kSegments;
  }

 private:
  enum Stage { kHead, kRecords, kSegments };

  // Counts the list's next item, after a comma unless it is the first.
  std::string& separate(std::string& out) {
    if (written_++ > 0) out.push_back(',');
    return out;
  }

  const RCUSession session_;
  // The lists' sizes when the session was taken: a list being filled may grow.
  const size_t records_;
  const size_t segments_;
  std::string text_;  // the text with empty lists
  size_t recordsAt_ = 0;
  size_t segmentsAt_ = 0;
  int stage_ = kHead;
  size_t written_ = 0;  // items of the current list written
};

class SessionEventArgs : public EventTextSource {
 public:
  explicit SessionEventArgs(const RCUSession& s) : session_(s) {}
  std::unique_ptr<Reader> read() const override { return std::make_unique<SessionTextReader>(session_, "[", "]"); }

 private:
  const RCUSession session_;
};

}  // namespace

void to_json(Json& j, const RCUSession& s) {
  Json records = Json::array();
  records.get_ref<Json::array_t&>().reserve(s.Records->size());
  s.Records->forEach([&](const RCULogRecord& r) { records.push_back(r); });
  j = sessionMembers<Json>(s, s.Path, std::move(records), Json(*s.Segments), false, s.RawSHA256);
}

void appendSessionJson(std::string& out, const RCUSession& s) {
  for (SessionTextReader reader(s, "", ""); reader.next(out);) {
  }
}

std::shared_ptr<const EventTextSource> sessionEventArgs(const RCUSession& s) {
  return std::make_shared<SessionEventArgs>(s);
}

OrderedJson sessionDescription(const RCUSession& s, const std::string& path, const std::string& rawSHA256) {
  return sessionMembers<OrderedJson>(s, path, nullptr, OrderedJson(*s.Segments), true, rawSHA256);
}

Result<RCUSession> decodeSessionDescription(const Json& j) {
  if (!j.is_object()) return fail("不是 JSON 对象");
  RCUSession s;
  try {
    for (auto [name, field] : {std::pair{"ID", &s.ID}, {"Name", &s.Name}, {"HostID", &s.HostID}, {"IP", &s.IP},
                               {"MAC", &s.MAC}, {"Kind", &s.Kind}, {"Status", &s.Status}, {"Error", &s.Error},
                               {"Path", &s.Path}, {"RawSHA256", &s.RawSHA256}}) {
      readMember(j, name, *field);
    }
    readMember(j, "Address", s.Address);
    readMember(j, "Requested", s.Requested);
    readMember(j, "Read", s.Read);
    if (const Json* list = findMember(j, "Segments"); list != nullptr && !list->is_null()) {
      for (const Json& item : list->get_ref<const Json::array_t&>()) {
        if (!item.is_object()) return fail("分段不是 JSON 对象");
        RCUSegment seg;
        readMember(item, "Address", seg.Address);
        readMember(item, "Offset", seg.Offset);
        readMember(item, "Length", seg.Length);
        readMember(item, "Missing", seg.Missing);
        s.Segments->push_back(seg);
      }
    }
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  return s;
}

std::string newSessionID() {
  static std::atomic<int64_t> last{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  int64_t previous = last.load();
  int64_t id = now;
  do {
    id = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, id));
  return std::to_string(id);
}
