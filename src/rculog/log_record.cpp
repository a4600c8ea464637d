#include "rculog/log_record.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace {

template <typename J>
void encode(J& out, const RCULogRecord& r) {
  J detail = J::object();
  for (size_t i = 0; i < r.detailSize(); ++i) {
    LogDetailMember m = r.detailMember(i);
    std::visit([&](auto v) { detail[std::string(m.name)] = v; }, m.value);
  }
  out = J::object();
  out["sn"] = r.SN;
  out["timestamp"] = r.Timestamp();
  out["log_type"] = r.Type;
  out["log_type_name"] = r.TypeName();
  out["sub_event"] = r.Sub;
  out["sub_event_name"] = r.SubName();
  out["detail"] = std::move(detail);
  out["detail_text"] = r.Text();
  out["raw_payload"] = r.Raw();
  out["frame_offset"] = r.Offset;
  out["frame_length"] = r.Length;
  out["is_valid"] = r.Valid;
  out["parse_warning"] = r.Warning();
  if (r.Gap) out["sn_gap"] = true;
}

Error formatError(std::string_view name, std::string_view expected) {
  return errorf("日志记录格式错误：%s 应为%s", std::string(name), std::string(expected));
}

// An integer JSON value that fits T.
template <typename T>
std::optional<T> integer(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= uint64_t(std::numeric_limits<T>::max())) return T(u);
  } else if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= int64_t(std::numeric_limits<T>::min()) && i <= int64_t(std::numeric_limits<T>::max())) return T(i);
  }
  return std::nullopt;
}

// The member `name` of `object`, or nullptr when it is absent or null.
const Json* member(const Json& object, std::string_view name) {
  const Json* v = findMember(object, name);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Each reader leaves its target unchanged when the member is absent or null.
template <typename T>
Status readInteger(const Json& object, std::string_view name, T& out) {
  const Json* v = member(object, name);
  if (v == nullptr) return ok();
  std::optional<T> n = integer<T>(*v);
  if (!n) return fail(formatError(name, "整数"));
  out = *n;
  return ok();
}

Status readFlag(const Json& object, std::string_view name, bool& out) {
  const Json* v = member(object, name);
  if (v == nullptr) return ok();
  if (!v->is_boolean()) return fail(formatError(name, "true 或 false"));
  out = v->get<bool>();
  return ok();
}

Status readText(const Json& object, std::string_view name, RCULogRecord& r, RCULogRecord::Field field) {
  const Json* v = member(object, name);
  if (v == nullptr) return ok();
  if (!v->is_string()) return fail(formatError(name, "文本"));
  r.setField(field, v->get_ref<const std::string&>());
  return ok();
}

Status readDetail(const Json& object, RCULogRecord& r) {
  const Json* detail = member(object, "detail");
  if (detail == nullptr) return ok();
  if (!detail->is_object()) return fail(formatError("detail", "对象"));
  for (auto it = detail->begin(); it != detail->end(); ++it) {
    if (it->is_string()) {
      r.setDetail(it.key(), r.addText(it->get_ref<const std::string&>()));
    } else if (std::optional<int64_t> n = integer<int64_t>(*it)) {
      r.setDetail(it.key(), *n);
    } else {
      return fail(formatError("detail." + it.key(), "文本或整数"));
    }
  }
  return ok();
}

}  // namespace

LogDetailMember RCULogRecord::detailMember(size_t i) const {
  const DetailEntry& e = detail_[i];
  if (e.isText) return {nameOf(e), view(e.text)};
  return {nameOf(e), e.number};
}

std::optional<std::variant<int64_t, std::string_view>> RCULogRecord::findDetail(std::string_view name) const {
  for (size_t i = 0; i < detail_.size(); ++i) {
    if (nameOf(detail_[i]) == name) return detailMember(i).value;
  }
  return std::nullopt;
}

void RCULogRecord::clear() {
  // Member by member rather than from a new record, which costs as much as a small record's
  // decoding: every member of the class is reset here.
  SN = Type = Sub = 0;
  Offset = 0;
  Length = 0;
  Valid = Gap = false;
  std::fill(std::begin(fields_), std::end(fields_), TextPlace{});
  texts_.clear();
  detail_.clear();
}

RCULogRecord::TextRef RCULogRecord::addText(std::string_view text) {
  return writeText([&](std::string& out) { out.append(text); });
}

void RCULogRecord::setDetail(std::string_view name, int64_t number) {
  setDetail(DetailEntry{{nullptr, addText(name)}, {}, number, false});
}

void RCULogRecord::setDetail(std::string_view name, TextRef text) {
  setDetail(DetailEntry{{nullptr, addText(name)}, text, 0, true});
}

void RCULogRecord::appendDetail(std::string_view name, int64_t number) {
  appendDetail(DetailEntry{fixed(name), {}, number, false});
}

void RCULogRecord::appendDetail(std::string_view name, TextRef text) {
  appendDetail(DetailEntry{fixed(name), text, 0, true});
}

void RCULogRecord::appendDetail(DetailEntry entry) {
  assert(detail_.empty() || nameOf(detail_.back()) < nameOf(entry));
  detail_.push_back(entry);
}

void RCULogRecord::setDetail(DetailEntry entry) {
  std::string_view name = nameOf(entry);
  if (detail_.empty() || nameOf(detail_.back()) < name) return appendDetail(entry);
  auto at = std::lower_bound(detail_.begin(), detail_.end(), name,
                             [&](const DetailEntry& e, std::string_view n) { return nameOf(e) < n; });
  if (at != detail_.end() && nameOf(*at) == name) {
    *at = entry;
  } else {
    detail_.insert(at, entry);
  }
}

bool RCULogRecord::operator==(const RCULogRecord& o) const {
  if (SN != o.SN || Type != o.Type || Sub != o.Sub || Offset != o.Offset || Length != o.Length ||
      Valid != o.Valid || Gap != o.Gap || detail_.size() != o.detail_.size()) {
    return false;
  }
  for (int f = 0; f < kFieldCount; ++f) {
    if (view(fields_[f]) != o.view(o.fields_[f])) return false;
  }
  for (size_t i = 0; i < detail_.size(); ++i) {
    LogDetailMember a = detailMember(i), b = o.detailMember(i);
    if (a.name != b.name || a.value != b.value) return false;
  }
  return true;
}

void to_json(OrderedJson& out, const RCULogRecord& record) { encode(out, record); }
void to_json(Json& out, const RCULogRecord& record) { encode(out, record); }

Result<RCULogRecord> decodeRCULogRecord(const Json& value) {
  if (!value.is_object()) return fail(Error("日志记录格式错误：记录应为对象"));
  RCULogRecord r;
  using R = RCULogRecord;
  for (Status s : {readInteger(value, "sn", r.SN), readText(value, "timestamp", r, R::kTimestamp),
                   readInteger(value, "log_type", r.Type), readText(value, "log_type_name", r, R::kTypeName),
                   readInteger(value, "sub_event", r.Sub), readText(value, "sub_event_name", r, R::kSubName),
                   readDetail(value, r), readText(value, "detail_text", r, R::kText),
                   readText(value, "raw_payload", r, R::kRaw), readInteger(value, "frame_offset", r.Offset),
                   readInteger(value, "frame_length", r.Length), readFlag(value, "is_valid", r.Valid),
                   readText(value, "parse_warning", r, R::kWarning), readFlag(value, "sn_gap", r.Gap)}) {
    if (!s) return fail(s.error());
  }
  return r;
}
