/*
 * Checks that records leave the builder with the right texts, numbers and details, and that the
 * ways of writing them as JSON agree. sampleRecord() supplies a known record that several tests
 * write, rebuild or decode. Other tests cover a builder reused for many records, a record without
 * details, and JSON values the decoder must refuse. Where lifetime matters, the builder or the
 * source list is destroyed before the records are read.
 */
#include "rculog/log_record.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "rculog/log_frames_testing.h"
#include "rculog/log_parser.h"

namespace {

RCULogRecord sampleRecord() {
  LogRecordNumbers r;
  r.SN = 7;
  r.Type = 4;
  r.Sub = 0x21;
  // This is 2 to the power 32, so an offset cut to 32 bits on its way would show up as 0.
  r.Offset = 4'294'967'296;
  r.Length = 16;
  r.Valid = true;
  RCULogRecordBuilder b;
  b.setField(RCULogRecord::kTimestamp, "2025-04-07 08:05:09.042");
  b.setField(RCULogRecord::kTypeName, "设备在线状态记录");
  b.setField(RCULogRecord::kSubName, "设备在线状态");
  RCULogRecord::TextRef raw = b.addText("21 05 01");
  b.setField(RCULogRecord::kRaw, raw);
  b.setField(RCULogRecord::kText, "类型=21 地址=05 <在线>");
  b.setDetail("state", 9);
  b.setDetail("raw", raw);
  b.setDetail("addr", 5);
  b.setDetail("dev", 33);
  b.setDetail("state", 1);  // replaces the first one
  return b.take(r);
}

}  // namespace

TEST(RCULogRecordJson, MembersInOrderDetailSortedGapOnlyWhenSet) {
  RCULogRecord r = sampleRecord();
  // Written out by hand: the detail members follow name order, the angle brackets are escaped, and
  // the closing brace is left off so that sn_gap can be added for the second check.
  const std::string want =
      R"({"sn":7,"timestamp":"2025-04-07 08:05:09.042","log_type":4,"log_type_name":"设备在线状态记录",)"
      R"("sub_event":33,"sub_event_name":"设备在线状态","detail":{"addr":5,"dev":33,"raw":"21 05 01","state":1},)"
      R"("detail_text":"类型=21 地址=05 \u003c在线\u003e","raw_payload":"21 05 01","frame_offset":4294967296,)"
      R"("frame_length":16,"is_valid":true,"parse_warning":"")";
  EXPECT_EQ(toJson(OrderedJson(r)), want + "}");
  r.Gap = true;
  EXPECT_EQ(toJson(OrderedJson(r)), want + R"(,"sn_gap":true})");
}

TEST(RCULogRecordJson, TextWrittenStraightIsTheJsonValuesText) {
  // Every kind of record the parser makes (warnings, gaps, masked secrets, device texts), one
  // made by hand with escapes, and one read from a file whose texts are not well-formed.
  rcuLogParser parser;
  std::vector<RCULogRecord> records = parser.feed(logtesting::sampleStream(200, 11, true).bytes, false);
  auto gapped = parser.missing(100);
  records.insert(records.end(), gapped.begin(), gapped.end());
  auto after = parser.feed(logtesting::sampleStream(40, 12, false).bytes, true);
  records.insert(records.end(), after.begin(), after.end());
  // Makes sure that records from the parser, not just the handmade one below, exercise the sn_gap
  // member.
  ASSERT_TRUE(std::any_of(records.begin(), records.end(), [](const RCULogRecord& r) { return r.Gap; }));
  records.push_back(sampleRecord());
  // The JSON escapes become a line separator in a name and a control character in a text, and
  // detail_text holds a quote, angle brackets and an ampersand, so both writers have special
  // characters to deal with.
  auto odd = decodeRCULogRecord(Json::parse(
      "{\"detail\":{\"a\\u2028\":\"\\u0001\",\"\xE4\xB8\xAD\":-5},\"detail_text\":\"\\\"<&>\"}"));
  ASSERT_TRUE(odd.has_value());
  records.push_back(*odd);
  RCULogRecordBuilder b;
  // Bytes that are not valid UTF-8: FF never occurs in it, E4 B8 is a three-byte character cut
  // short, and ED A0 80 encodes a surrogate. Both writers must treat them alike.
  b.setField(RCULogRecord::kText, "\xFF\xE4\xB8 broken");
  b.setDetail("n\xC0", b.addText("\xED\xA0\x80"));
  records.push_back(b.take(LogRecordNumbers{.SN = 255, .Offset = -1, .Gap = true}));

  for (const RCULogRecord& r : records) {
    std::string text;
    appendRecordJson(text, r);
    // Compared with Json, not OrderedJson, since appendRecordJson writes the members in name
    // order.
    ASSERT_EQ(text, toJson(Json(r))) << "record at " << r.Offset;
  }
}

TEST(RCULogRecord, EqualityComparesValuesNotTextLayout) {
  const RCULogRecord a = sampleRecord();
  RCULogRecordBuilder b;
  b.setField(RCULogRecord::kText, a.Text());  // the same texts, laid out in another order
  b.setField(RCULogRecord::kRaw, a.Raw());
  b.setField(RCULogRecord::kSubName, a.SubName());
  b.setFixedField(RCULogRecord::kTypeName, "设备在线状态记录");
  b.setField(RCULogRecord::kTimestamp, a.Timestamp());
  // Counts down so that names and texts enter the builder in reverse. The test i-- > 0 compares
  // before it decrements, so the body sees 3, 2, 1, 0 and the loop ends although size_t is
  // unsigned.
  for (size_t i = a.detailSize(); i-- > 0;) {
    LogDetailMember m = a.detailMember(i);
    if (auto* n = std::get_if<int64_t>(&m.value)) b.setDetail(m.name, *n);
    else b.setDetail(m.name, b.addText(std::get<std::string_view>(m.value)));
  }
  EXPECT_EQ(b.take(a), a);

  RCULogRecord other = a;
  other.Gap = true;
  EXPECT_NE(other, a);
  b.setField(RCULogRecord::kWarning, " 载荷长度不足");
  EXPECT_NE(b.take(a), a);  // every text but the warning is empty now

  using Value = std::variant<int64_t, std::string_view>;
  EXPECT_EQ(a.findDetail("raw"), Value("21 05 01"));
  EXPECT_EQ(a.findDetail("state"), Value(int64_t(1)));
  EXPECT_FALSE(a.findDetail("nothing"));
}

TEST(RCULogRecord, FixedAndCopiedTextsReadAlikeAndRecordsOutliveTheirBuilder) {
  const RCULogRecord want = sampleRecord();
  RCULogRecord built;
  {
    RCULogRecordBuilder b;
    b.setField(RCULogRecord::kTimestamp, want.Timestamp());
    b.setFixedField(RCULogRecord::kTypeName, "设备在线状态记录");
    b.setFixedField(RCULogRecord::kSubName, "设备在线状态");
    RCULogRecord::TextRef raw = b.addText(want.Raw());
    b.setField(RCULogRecord::kRaw, raw);
    b.setField(RCULogRecord::kText, want.Text());
    b.appendDetail("addr", 5);
    b.appendDetail("dev", 33);
    b.appendDetail("raw", raw);
    // From here setDetail has to order and find copied and fixed names in one list. Together the
    // calls leave addr, dev, raw and state: four members.
    b.setDetail("state", 9);  // a copied name after fixed ones
    b.setDetail("dev", 33);   // replaces the fixed-name member
    b.setDetail("state", 1);
    built = b.take(want);
  }
  EXPECT_EQ(built, want);
  EXPECT_EQ(toJson(OrderedJson(built)), toJson(OrderedJson(want)));
  EXPECT_EQ(built.detailSize(), 4u);
}

// The builder reuses its buffers: each record taken must keep its own texts and members.
TEST(RCULogRecordBuilder, RecordsTakenKeepTheirOwnTextsAndMembers) {
  constexpr int kRecords = 3000;
  auto textOf = [](int i) {
    std::string text = "record ";
    return text += std::to_string(i);
  };
  std::vector<RCULogRecord> records;
  {
    RCULogRecordBuilder b;
    for (int i = 0; i < kRecords; ++i) {
      LogRecordNumbers numbers;
      numbers.SN = i % 256;
      const std::string text = textOf(i);
      b.setField(RCULogRecord::kText, text);
      b.appendDetail("index", i);
      // Odd records get no name member, so one left over from the record before would show in
      // their size.
      if (i % 2 == 0) b.setDetail("name", b.addText(text));
      records.push_back(b.take(numbers));
    }
  }
  using Value = std::variant<int64_t, std::string_view>;
  // Copies records 1500 and 1501, one with and one without a name member, before clear() destroys
  // the originals. Their expected SN values are 220 and 221.
  const std::vector<RCULogRecord> kept(records.begin() + 1500, records.begin() + 1502);
  records.clear();
  for (int k = 0; k < 2; ++k) {
    const int i = 1500 + k;
    EXPECT_EQ(kept[k].SN, i % 256);
    EXPECT_EQ(kept[k].Text(), textOf(i));
    EXPECT_EQ(kept[k].Timestamp(), "");
    ASSERT_EQ(kept[k].detailSize(), i % 2 == 0 ? 2u : 1u);
    EXPECT_EQ(kept[k].findDetail("index"), Value(int64_t(i)));
  }
  EXPECT_EQ(kept[0].findDetail("name"), Value("record 1500"));
}

// A record of an empty payload has texts but no detail members; a fresh builder has never
// held any, so its list of members has no storage at all.
TEST(RCULogRecordBuilder, RecordWithTextsAndNoDetailMembers) {
  RCULogRecordBuilder b;
  b.setField(RCULogRecord::kText, "类型=04 载荷为空");
  b.setFixedField(RCULogRecord::kTypeName, "设备在线状态记录");
  const RCULogRecord r = b.take(LogRecordNumbers{});
  EXPECT_EQ(r.detailSize(), 0u);
  EXPECT_EQ(r.Text(), "类型=04 载荷为空");
  EXPECT_EQ(r.TypeName(), "设备在线状态记录");
  EXPECT_EQ(RCULogRecord(r), r);
}

TEST(RCULogRecordJson, DecodesWhatItWritesIgnoringCaseAndUnknownMembers) {
  RCULogRecord r = sampleRecord();
  r.Gap = true;
  Result<RCULogRecord> back = decodeRCULogRecord(Json(r));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);

  // Two names differ in case from the written form, extra is unknown, and the nulls must leave
  // detail empty and sn_gap false.
  Result<Json> doc = parseJson(R"({"SN":3,"Log_Type":2,"extra":[1],"detail":null,"sn_gap":null})");
  ASSERT_TRUE(doc);
  Result<RCULogRecord> partial = decodeRCULogRecord(*doc);
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->SN, 3);
  EXPECT_EQ(partial->Type, 2);
  EXPECT_EQ(partial->detailSize(), 0u);
  EXPECT_FALSE(partial->Gap);
}

TEST(RCULogRecordJson, RefusesWrongKindsOfValues) {
  // Two numbers lie just outside their range: 4294967296 is too large for int and -2147483649 is
  // one below its minimum. The frame_offset of -1 is accepted, as that field is an int64_t, so the
  // refusal comes from frame_length.
  const char* cases[] = {
      R"([1])",
      R"({"sn":"7"})",
      R"({"sn":1.5})",
      R"({"sn":4294967296})",
      R"({"frame_offset":-1, "frame_length":-2147483649})",
      R"({"is_valid":1})",
      R"({"detail":[]})",
      R"({"detail":{"a":true}})",
      R"({"detail":{"a":1.5}})",
      R"({"timestamp":0})",
  };
  for (const char* text : cases) {
    Result<Json> doc = parseJson(text);
    ASSERT_TRUE(doc) << text;
    Result<RCULogRecord> r = decodeRCULogRecord(*doc);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().message().starts_with("日志记录格式错误：")) << r.error().message();
  }
}
