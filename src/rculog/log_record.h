// RCULogRecord: one record of an RCU host's event log, as the parser makes it, the page shows
// it and the exports write it; RCULogRecordBuilder, which makes its texts and detail members.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// One named value decoded from a record's payload: a number or a text. Views into the record.
struct LogDetailMember {
  std::string_view name;
  std::variant<int64_t, std::string_view> value;
};

// The numbers of a log record: all of it but its texts and detail members.
struct LogRecordNumbers {
  int SN = 0;          // record sequence number, 0 to 255
  int Type = 0;        // record type, 0 to 255
  int Sub = 0;         // sub-event: the first payload byte, 0 when the payload is empty
  int64_t Offset = 0;  // position of the frame's first byte in the scanned stream
  int Length = 0;      // frame length in bytes
  bool Valid = false;  // true for every record the parser makes
  bool Gap = false;    // the sequence number does not follow the previous record's
};

// A parsed log record. The numbers are plain members; the texts and the detail members are
// kept together in one block made by RCULogRecordBuilder, and names from constant tables are
// referred to rather than copied, so a record costs one allocation however many texts it has
// (a 64 MiB log holds over a million records). The texts are read through accessors named as
// the record's fields.
// Copies are independent; const methods may be called from several threads at once.
//
// Serialised (to_json) with the member names sn, timestamp, log_type, log_type_name, sub_event,
// sub_event_name, detail, detail_text, raw_payload, frame_offset, frame_length, is_valid,
// parse_warning and sn_gap, in that order; sn_gap is left out when false.
class RCULogRecord : public LogRecordNumbers {
 public:
  RCULogRecord() = default;
  RCULogRecord(const RCULogRecord& other);
  RCULogRecord& operator=(const RCULogRecord& other);
  RCULogRecord(RCULogRecord&&) noexcept = default;
  RCULogRecord& operator=(RCULogRecord&&) noexcept = default;

  std::string_view Timestamp() const { return view(fields_[kTimestamp]); }  // "2025-03-07 08:05:09.042"
  std::string_view TypeName() const { return view(fields_[kTypeName]); }
  std::string_view SubName() const { return view(fields_[kSubName]); }      // empty for an empty payload
  std::string_view Text() const { return view(fields_[kText]); }            // one readable line
  std::string_view Raw() const { return view(fields_[kRaw]); }              // payload as hex, secrets masked
  std::string_view Warning() const { return view(fields_[kWarning]); }      // each anomaly begins with a blank

  // The detail members, in ascending byte order of their names (the order they are written in).
  size_t detailSize() const { return detailCount_; }
  LogDetailMember detailMember(size_t i) const;
  // The value of the detail member `name`, if there is one.
  std::optional<std::variant<int64_t, std::string_view>> findDetail(std::string_view name) const;

  // Equal when all fields and detail members are equal (however their texts are laid out).
  bool operator==(const RCULogRecord& other) const;

  // The text fields, as RCULogRecordBuilder sets them.
  enum Field { kTimestamp, kTypeName, kSubName, kText, kRaw, kWarning, kFieldCount };
  // The place of a text among the record's texts.
  struct TextRef {
    uint32_t at = 0;
    uint32_t size = 0;
  };

 private:
  friend class RCULogRecordBuilder;

  // A text among the record's texts, or a fixed text outside them.
  struct TextPlace {
    const char* fixed = nullptr;  // the fixed text; nullptr when the text is the record's
    TextRef text;                 // the place among the record's texts; the size in either case
  };
  struct DetailEntry {
    TextPlace name;      // fixed for the members appended
    TextRef text;        // when isText
    int64_t number = 0;  // when not isText
    bool isText = false;
  };

  using Fields = std::array<TextPlace, kFieldCount>;

 public:
  // What only RCULogRecordBuilder can make, and with it a record with texts, in its place in a
  // list (the constructor is public for the list's sake).
  class BuilderKey {
    friend class RCULogRecordBuilder;
    BuilderKey() = default;
  };
  RCULogRecord(BuilderKey, const LogRecordNumbers& numbers, std::unique_ptr<std::byte[]> block, uint32_t blockBytes,
               uint32_t detailCount, const Fields& fields);

 private:
  // The text at `p`, whose texts are those at `texts` unless it is fixed.
  static std::string_view view(TextPlace p, const char* texts) {
    return std::string_view(p.fixed != nullptr ? p.fixed : texts + p.text.at, p.text.size);
  }
  const char* texts() const { return reinterpret_cast<const char*>(block_.get()) + detailCount_ * sizeof(DetailEntry); }
  std::string_view view(TextPlace p) const { return view(p, texts()); }
  DetailEntry entry(size_t i) const;

  // The detail entries, in name order, followed by the texts.
  std::unique_ptr<std::byte[]> block_;
  uint32_t blockBytes_ = 0;
  uint32_t detailCount_ = 0;
  Fields fields_{};
};

// Makes the texts and detail members of RCULogRecords, one record after another. Its buffers
// keep their capacity from one record to the next, so that making a record allocates only the
// record's own block. Not thread-safe: one owner builds with it.
class RCULogRecordBuilder {
 public:
  using Field = RCULogRecord::Field;
  using TextRef = RCULogRecord::TextRef;

  // Adds a text to the record's texts; one text may serve several fields and members. A field
  // or member set again refers to the new text (the old one stays, unused).
  TextRef addText(std::string_view text);
  // Adds the text that `write(std::string& texts)` appends to the texts. They may move while
  // they grow, so what is written must not come from views of the texts being built.
  template <typename Write>
  TextRef writeText(Write&& write) {
    const size_t at = texts_.size();
    write(texts_);
    return {uint32_t(at), uint32_t(texts_.size() - at)};
  }

  void setField(Field field, TextRef text) { fields_[field] = {nullptr, text}; }
  void setField(Field field, std::string_view text) { setField(field, addText(text)); }
  // Sets `field` to a text that is not copied: it must stay valid while the program runs (a
  // literal or a constant table's), and the record and its copies refer to it.
  void setFixedField(Field field, std::string_view text) { fields_[field] = fixed(text); }

  // Sets the detail member `name`, replacing one of that name.
  void setDetail(std::string_view name, int64_t number);
  void setDetail(std::string_view name, TextRef text);
  // Adds the detail member `name`, whose name must come after those of all members already
  // there (the parser's path: it adds a record's members in name order, without searching).
  // The name is not copied: it must stay valid while the program runs (a literal or a constant
  // table's), and the record and its copies refer to it.
  void appendDetail(std::string_view name, int64_t number) { appendDetail(name).number = number; }
  void appendDetail(std::string_view name, TextRef text) {
    DetailEntry& e = appendDetail(name);
    e.text = text;
    e.isText = true;
  }
  size_t detailSize() const { return detail_.size(); }

  // Returns the record built, with `numbers`, and empties the builder for the next one.
  RCULogRecord take(const LogRecordNumbers& numbers);
  // The same, made in place at the end of `out`.
  void takeInto(std::vector<RCULogRecord>& out, const LogRecordNumbers& numbers);

 private:
  using TextPlace = RCULogRecord::TextPlace;
  using DetailEntry = RCULogRecord::DetailEntry;

  static TextPlace fixed(std::string_view text) { return {text.data(), {0, uint32_t(text.size())}}; }
  std::string_view nameOf(const DetailEntry& e) const { return RCULogRecord::view(e.name, texts_.data()); }
  void setDetail(DetailEntry entry);
  // A copy of the detail entries and the texts built, in one block, and its size in bytes.
  std::pair<std::unique_ptr<std::byte[]>, uint32_t> block() const;
  // Empties the buffers for the next record.
  void clear();
  // Adds an entry named `name` to be filled in. Made in place and filled member by member: an
  // entry made on the stack and copied would be read back right after it was written.
  DetailEntry& appendDetail(std::string_view name) {
    assert(detail_.empty() || nameOf(detail_.back()) < name);
    DetailEntry& e = detail_.emplace_back();
    e.name = fixed(name);
    return e;
  }

  std::string texts_;
  RCULogRecord::Fields fields_{};
  std::vector<DetailEntry> detail_;  // sorted by name, names unique
};

// The record as a JSON object, members in the order above, detail members in name order. Use
// with toJson/toJsonIndented of base/json.h for files.
void to_json(OrderedJson& out, const RCULogRecord& record);
// The same members for events and method results (a Json object sorts them by name).
void to_json(Json& out, const RCULogRecord& record);

// Appends the record as compact JSON text: the same text as toJson of its Json form, written
// straight from the record (events carry hundreds of thousands of records).
void appendRecordJson(std::string& out, const RCULogRecord& record);

// Reads a record written by to_json (an imported JSON export). Member names are matched without
// regard to case; members the record does not have are ignored, absent or null members keep
// their defaults. Fails with "日志记录格式错误：…" when `value` is no object or a member has
// the wrong kind of value (detail members must be texts or integers).
Result<RCULogRecord> decodeRCULogRecord(const Json& value);
