/*
 * Builds, copies, compares and serialises log records whose texts and detail members share one
 * heap block. The builder gathers texts in a growing string and details in a sorted vector; take()
 * or takeInto() then copies both into a fresh block, hands it to a record and empties the builder.
 * Entries refer to built texts by offset, so a block can be copied byte for byte. JSON is written
 * through a JSON value or straight into a string, and decodeRCULogRecord feeds imported JSON
 * through the same builder.
 */
#include "rculog/log_record.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace {

// OrderedJson keeps the order of these assignments, so moving one changes the exported text, while
// Json sorts the names itself.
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
  // Unsigned values are tested first because is_number_integer() is true for them too, and one
  // above the int64_t maximum would turn negative when read as int64_t. For T = int, 4294967296
  // exceeds 2147483647 and gives nullopt; 1.5 passes neither test and gives nullopt as well.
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

Status readText(const Json& object, std::string_view name, RCULogRecordBuilder& b, RCULogRecord::Field field) {
  const Json* v = member(object, name);
  if (v == nullptr) return ok();
  if (!v->is_string()) return fail(formatError(name, "文本"));
  b.setField(field, v->get_ref<const std::string&>());
  return ok();
}

// Goes through setDetail because it copies each name: the keys belong to the JSON value, and
// appendDetail would keep referring to them after that value is gone.
Status readDetail(const Json& object, RCULogRecordBuilder& b) {
  const Json* detail = member(object, "detail");
  if (detail == nullptr) return ok();
  if (!detail->is_object()) return fail(formatError("detail", "对象"));
  for (auto it = detail->begin(); it != detail->end(); ++it) {
    if (it->is_string()) {
      // addText returns an offset and a size, not a pointer, so the result stays good when
      // setDetail appends the name and the buffer moves.
      b.setDetail(it.key(), b.addText(it->get_ref<const std::string&>()));
    } else if (std::optional<int64_t> n = integer<int64_t>(*it)) {
      b.setDetail(it.key(), *n);
    } else {
      return fail(formatError("detail." + it.key(), "文本或整数"));
    }
  }
  return ok();
}

}  // namespace

// A byte copy is enough: entries hold offsets or pointers to fixed texts that last as long as the
// program, not addresses within the block. A record without a block stays without one.
RCULogRecord::RCULogRecord(const RCULogRecord& other)
    : LogRecordNumbers(other), blockBytes_(other.blockBytes_), detailCount_(other.detailCount_), fields_(other.fields_) {
  if (blockBytes_ != 0) {
    block_ = std::make_unique_for_overwrite<std::byte[]>(blockBytes_);
    std::memcpy(block_.get(), other.block_.get(), blockBytes_);
  }
}

RCULogRecord& RCULogRecord::operator=(const RCULogRecord& other) {
  // The copy is made first and then moved in, so if its allocation throws, this record keeps its
  // old contents.
  if (this != &other) *this = RCULogRecord(other);
  return *this;
}

RCULogRecord::DetailEntry RCULogRecord::entry(size_t i) const {
  // Copied out rather than cast: the block holds bytes.
  DetailEntry e;
  std::memcpy(&e, block_.get() + i * sizeof(DetailEntry), sizeof e);
  return e;
}

LogDetailMember RCULogRecord::detailMember(size_t i) const {
  const DetailEntry e = entry(i);
  if (e.isText) return {view(e.name), view(TextPlace{nullptr, e.text})};
  return {view(e.name), e.number};
}

std::optional<std::variant<int64_t, std::string_view>> RCULogRecord::findDetail(std::string_view name) const {
  // The scan can stop at the first match because names are unique. A text result is a view into
  // this record.
  for (size_t i = 0; i < detailSize(); ++i) {
    LogDetailMember m = detailMember(i);
    if (m.name == name) return m.value;
  }
  return std::nullopt;
}

bool RCULogRecord::operator==(const RCULogRecord& o) const {
  if (SN != o.SN || Type != o.Type || Sub != o.Sub || Offset != o.Offset || Length != o.Length ||
      Valid != o.Valid || Gap != o.Gap || detailSize() != o.detailSize()) {
    return false;
  }
  for (int f = 0; f < kFieldCount; ++f) {
    if (view(fields_[f]) != o.view(o.fields_[f])) return false;
  }
  // Both lists are in name order, so comparing index by index suffices. Values of different kinds
  // are unequal: the number 1 is not the text "1".
  for (size_t i = 0; i < detailSize(); ++i) {
    LogDetailMember a = detailMember(i), b = o.detailMember(i);
    if (a.name != b.name || a.value != b.value) return false;
  }
  return true;
}

RCULogRecordBuilder::TextRef RCULogRecordBuilder::addText(std::string_view text) {
  return writeText([&](std::string& out) { out.append(text); });
}

void RCULogRecordBuilder::setDetail(std::string_view name, int64_t number) {
  setDetail(DetailEntry{{nullptr, addText(name)}, {}, number, false});
}

void RCULogRecordBuilder::setDetail(std::string_view name, TextRef text) {
  setDetail(DetailEntry{{nullptr, addText(name)}, text, 0, true});
}

// Finds the first entry whose name is not less than the new one, then overwrites it or inserts
// before it. Setting state, raw, addr and dev in turn gives addr, dev, raw, state.
void RCULogRecordBuilder::setDetail(DetailEntry entry) {
  std::string_view name = nameOf(entry);
  auto at = std::lower_bound(detail_.begin(), detail_.end(), name,
                             [&](const DetailEntry& e, std::string_view n) { return nameOf(e) < n; });
  if (at != detail_.end() && nameOf(*at) == name) {
    *at = entry;
  } else {
    detail_.insert(at, entry);
  }
}

// Takes over the block. detailCount must be the number of entries at its front, since texts() uses
// it to find where the texts start.
RCULogRecord::RCULogRecord(BuilderKey, const LogRecordNumbers& numbers, std::unique_ptr<std::byte[]> block,
                           uint32_t blockBytes, uint32_t detailCount, const Fields& fields)
    : block_(std::move(block)), blockBytes_(blockBytes), detailCount_(detailCount), fields_(fields) {
  // Member by member: the numbers were written just now, and a copy of the whole struct would
  // read them back with wide loads, which stalls the processor.
  SN = numbers.SN;
  Type = numbers.Type;
  Sub = numbers.Sub;
  Offset = numbers.Offset;
  Length = numbers.Length;
  Valid = numbers.Valid;
  Gap = numbers.Gap;
}

// With two entries and 10 bytes of text the block holds 2 * sizeof(DetailEntry) + 10 bytes, and
// text offset 0 lies right after the second entry. With nothing to store, the result is a null
// block and size 0.
std::pair<std::unique_ptr<std::byte[]>, uint32_t> RCULogRecordBuilder::block() const {
  const size_t entryBytes = detail_.size() * sizeof(DetailEntry);
  const size_t bytes = entryBytes + texts_.size();
  if (bytes == 0) return {};
  auto block = std::make_unique_for_overwrite<std::byte[]>(bytes);
  // An empty vector's data() may be null, which memcpy must not get even for no bytes.
  if (entryBytes != 0) std::memcpy(block.get(), detail_.data(), entryBytes);
  std::memcpy(block.get() + entryBytes, texts_.data(), texts_.size());
  return {std::move(block), uint32_t(bytes)};
}

// Fields left set would carry their old places into the next record and pick out pieces of its
// texts, so they are reset along with both buffers.
void RCULogRecordBuilder::clear() {
  texts_.clear();
  detail_.clear();
  fields_.fill({});  // not `= {}`, which GCC compiles to a `rep stos`, slow for so few bytes
}

RCULogRecord RCULogRecordBuilder::take(const LogRecordNumbers& numbers) {
  // this-> is needed because the binding declared here is itself named block and hides the method.
  auto [block, bytes] = this->block();
  RCULogRecord r(RCULogRecord::BuilderKey(), numbers, std::move(block), bytes, uint32_t(detail_.size()), fields_);
  clear();
  return r;
}

void RCULogRecordBuilder::takeInto(std::vector<RCULogRecord>& out, const LogRecordNumbers& numbers) {
  auto [block, bytes] = this->block();
  out.emplace_back(RCULogRecord::BuilderKey(), numbers, std::move(block), bytes, uint32_t(detail_.size()), fields_);
  clear();
}

void to_json(OrderedJson& out, const RCULogRecord& record) { encode(out, record); }

void appendRecordJson(std::string& out, const RCULogRecord& r) {
  // The members in the byte order of their names, as a Json object writes them.
  auto number = [&](std::string_view name, int64_t value) {
    out += name;
    // The longest int64_t, -9223372036854775808, takes 20 characters, so to_chars cannot run out
    // of room.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  auto text = [&](std::string_view name, std::string_view value) {
    out += name;
    appendJsonString(out, value);
  };
  out += "{\"detail\":{";
  for (size_t i = 0; i < r.detailSize(); ++i) {
    const LogDetailMember m = r.detailMember(i);
    if (i > 0) out.push_back(',');
    appendJsonString(out, m.name);
    out.push_back(':');
    if (const auto* n = std::get_if<int64_t>(&m.value)) {
      number("", *n);
    } else {
      appendJsonString(out, std::get<std::string_view>(m.value));
    }
  }
  out.push_back('}');
  text(",\"detail_text\":", r.Text());
  number(",\"frame_length\":", r.Length);
  number(",\"frame_offset\":", r.Offset);
  out += r.Valid ? ",\"is_valid\":true" : ",\"is_valid\":false";
  number(",\"log_type\":", r.Type);
  text(",\"log_type_name\":", r.TypeName());
  text(",\"parse_warning\":", r.Warning());
  text(",\"raw_payload\":", r.Raw());
  number(",\"sn\":", r.SN);
  // sn_gap sorts between sn and sub_event, so it has to stay at this point to match the Json form.
  if (r.Gap) out += ",\"sn_gap\":true";
  number(",\"sub_event\":", r.Sub);
  text(",\"sub_event_name\":", r.SubName());
  text(",\"timestamp\":", r.Timestamp());
  out.push_back('}');
}
void to_json(Json& out, const RCULogRecord& record) { encode(out, record); }

Result<RCULogRecord> decodeRCULogRecord(const Json& value) {
  if (!value.is_object()) return fail(Error("日志记录格式错误：记录应为对象"));
  LogRecordNumbers r;
  RCULogRecordBuilder b;
  using R = RCULogRecord;
  // The braced list runs all the readers from left to right before the loop starts, and the loop
  // returns the first error in that order: with both sn and detail wrong, sn is reported. Values
  // read before a failure are dropped with r and b.
  for (Status s : {readInteger(value, "sn", r.SN), readText(value, "timestamp", b, R::kTimestamp),
                   readInteger(value, "log_type", r.Type), readText(value, "log_type_name", b, R::kTypeName),
                   readInteger(value, "sub_event", r.Sub), readText(value, "sub_event_name", b, R::kSubName),
                   readDetail(value, b), readText(value, "detail_text", b, R::kText),
                   readText(value, "raw_payload", b, R::kRaw), readInteger(value, "frame_offset", r.Offset),
                   readInteger(value, "frame_length", r.Length), readFlag(value, "is_valid", r.Valid),
                   readText(value, "parse_warning", b, R::kWarning), readFlag(value, "sn_gap", r.Gap)}) {
    if (!s) return fail(s.error());
  }
  return b.take(r);
}
