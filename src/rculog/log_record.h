// RCULogRecord: one record of an RCU host's event log, as the parser makes it, the page shows
// it and the exports write it.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

// A plain value; copies are independent. Serialised with the member names sn, timestamp,
// log_type, log_type_name, sub_event, sub_event_name, detail, detail_text, raw_payload,
// frame_offset, frame_length, is_valid, parse_warning and sn_gap, in that order; sn_gap is left
// out when false.
struct RCULogRecord {
  int SN = 0;              // record sequence number, 0 to 255
  std::string Timestamp;   // "2025-03-07 08:05:09.042"
  int Type = 0;            // record type, 0 to 255
  std::string TypeName;
  int Sub = 0;             // sub-event: the first payload byte, 0 when the payload is empty
  std::string SubName;     // empty when the payload is empty
  Json Detail = Json::object();  // named text or number values; a Json object keeps them sorted
  std::string Text;        // one readable line
  std::string Raw;         // the payload as hex text ("05 0A FF"), secrets masked
  int64_t Offset = 0;      // position of the frame's first byte in the scanned stream
  int Length = 0;          // frame length in bytes
  bool Valid = false;      // true for every record the parser makes
  std::string Warning;     // anomalies found while decoding, each text beginning with a blank
  bool Gap = false;        // the sequence number does not follow the previous record's

  bool operator==(const RCULogRecord&) const = default;
};

// The record as a JSON object, members in the order above (detail's members sorted by name).
// Use with toJson/toJsonIndented of base/json.h for files.
void to_json(OrderedJson& out, const RCULogRecord& record);
// The same members for events and method results (a Json object sorts them by name).
void to_json(Json& out, const RCULogRecord& record);

// Reads a record written by to_json (an imported JSON export). Member names are matched without
// regard to case; members the record does not have are ignored, absent or null members keep
// their defaults. Fails with "日志记录格式错误：…" when `value` is no object or a member has
// the wrong kind of value.
Result<RCULogRecord> decodeRCULogRecord(const Json& value);
