#include "rculog/read_session.h"

#include <atomic>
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
J sessionMembers(const RCUSession& s, const std::string& path, J records, bool withEmptyDigest,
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
  j["Segments"] = *s.Segments;
  if (withEmptyDigest || !rawSHA256.empty()) j["RawSHA256"] = rawSHA256;
  return j;
}

// Where the page's form puts its records: the empty list written for them. The member name
// with its quotes cannot occur elsewhere in the text, since every quote inside a string value
// is escaped.
constexpr std::string_view kRecordsPlace = "\"Records\":[]";
// Records per piece of the text: some 250 KB of it.
constexpr size_t kPieceRecords = 512;

// The page's session object, written piece by piece: the members before the records, the
// records a piece at a time, the members after them. Keeps a copy of the session (its lists
// shared), so that it may be read after the session has changed or gone.
class SessionTextReader : public EventTextSource::Reader {
 public:
  // `open` and `close` are written before and after the object.
  SessionTextReader(RCUSession session, std::string_view open, std::string_view close)
      : session_(std::move(session)), records_(session_.Records->size()) {
    head_ = open;
    head_ += toJson(sessionMembers<Json>(session_, session_.Path, Json::array(), false, session_.RawSHA256));
    head_ += close;
    place_ = head_.find(kRecordsPlace) + kRecordsPlace.size() - 1;
  }

  bool next(std::string& out) override {
    const RCULogRecords& records = *session_.Records;
    if (!started_) {
      started_ = true;
      out.append(head_, 0, place_);
      return true;
    }
    if (next_ < records_) {
      const size_t first = next_;
      records.forEach(
          [&](const RCULogRecord& r) {
            if (next_ > 0) out.push_back(',');
            appendRecordJson(out, r);
            ++next_;
          },
          first, std::min(records_, first + kPieceRecords));
      return true;
    }
    out.append(head_, place_);
    return false;
  }

 private:
  const RCUSession session_;
  const size_t records_;  // the records the session had: a list being filled may grow
  std::string head_;   // the text with an empty record list
  size_t place_ = 0;   // where the records go in head_
  bool started_ = false;
  size_t next_ = 0;    // the first record not written yet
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
  j = sessionMembers<Json>(s, s.Path, std::move(records), false, s.RawSHA256);
}

void appendSessionJson(std::string& out, const RCUSession& s) {
  for (SessionTextReader reader(s, "", ""); reader.next(out);) {
  }
}

std::shared_ptr<const EventTextSource> sessionEventArgs(const RCUSession& s) {
  return std::make_shared<SessionEventArgs>(s);
}

OrderedJson sessionDescription(const RCUSession& s, const std::string& path, const std::string& rawSHA256) {
  return sessionMembers<OrderedJson>(s, path, nullptr, true, rawSHA256);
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
