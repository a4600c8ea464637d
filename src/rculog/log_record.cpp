#include "rculog/log_record.h"

#include <limits>
#include <type_traits>

namespace {

template <typename J>
void encode(J& out, const RCULogRecord& r) {
  out = J::object();
  out["sn"] = r.SN;
  out["timestamp"] = r.Timestamp;
  out["log_type"] = r.Type;
  out["log_type_name"] = r.TypeName;
  out["sub_event"] = r.Sub;
  out["sub_event_name"] = r.SubName;
  out["detail"] = J(r.Detail);
  out["detail_text"] = r.Text;
  out["raw_payload"] = r.Raw;
  out["frame_offset"] = r.Offset;
  out["frame_length"] = r.Length;
  out["is_valid"] = r.Valid;
  out["parse_warning"] = r.Warning;
  if (r.Gap) out["sn_gap"] = true;
}

Error formatError(std::string_view name, std::string_view expected) {
  return errorf("日志记录格式错误：%s 应为%s", std::string(name), std::string(expected));
}

// Reads the member `name` of `object` into `out` when it is present and not null.
template <typename T>
Status readMember(const Json& object, std::string_view name, T& out) {
  const Json* v = findMember(object, name);
  if (v == nullptr || v->is_null()) return ok();
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v->is_string()) return fail(formatError(name, "文本"));
    out = v->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_boolean()) return fail(formatError(name, "true 或 false"));
    out = v->get<bool>();
  } else if constexpr (std::is_same_v<T, Json>) {
    if (!v->is_object()) return fail(formatError(name, "对象"));
    out = *v;
  } else {
    static_assert(std::is_integral_v<T>);
    bool fits = (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<T>::max())) ||
                (v->is_number_integer() && !v->is_number_unsigned() &&
                 v->get<int64_t>() >= int64_t(std::numeric_limits<T>::min()) &&
                 v->get<int64_t>() <= int64_t(std::numeric_limits<T>::max()));
    if (!fits) return fail(formatError(name, "整数"));
    out = v->get<T>();
  }
  return ok();
}

}  // namespace

void to_json(OrderedJson& out, const RCULogRecord& record) { encode(out, record); }
void to_json(Json& out, const RCULogRecord& record) { encode(out, record); }

Result<RCULogRecord> decodeRCULogRecord(const Json& value) {
  if (!value.is_object()) return fail(Error("日志记录格式错误：记录应为对象"));
  RCULogRecord r;
  for (Status s : {readMember(value, "sn", r.SN), readMember(value, "timestamp", r.Timestamp),
                   readMember(value, "log_type", r.Type), readMember(value, "log_type_name", r.TypeName),
                   readMember(value, "sub_event", r.Sub), readMember(value, "sub_event_name", r.SubName),
                   readMember(value, "detail", r.Detail), readMember(value, "detail_text", r.Text),
                   readMember(value, "raw_payload", r.Raw), readMember(value, "frame_offset", r.Offset),
                   readMember(value, "frame_length", r.Length), readMember(value, "is_valid", r.Valid),
                   readMember(value, "parse_warning", r.Warning), readMember(value, "sn_gap", r.Gap)}) {
    if (!s) return fail(s.error());
  }
  return r;
}
