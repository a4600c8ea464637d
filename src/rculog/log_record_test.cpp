#include "rculog/log_record.h"

#include <gtest/gtest.h>

namespace {

RCULogRecord sampleRecord() {
  RCULogRecord r;
  r.SN = 7;
  r.Type = 4;
  r.Sub = 0x21;
  r.Offset = 4'294'967'296;
  r.Length = 16;
  r.Valid = true;
  r.setField(RCULogRecord::kTimestamp, "2025-04-07 08:05:09.042");
  r.setField(RCULogRecord::kTypeName, "设备在线状态记录");
  r.setField(RCULogRecord::kSubName, "设备在线状态");
  RCULogRecord::TextRef raw = r.addText("21 05 01");
  r.setField(RCULogRecord::kRaw, raw);
  r.setField(RCULogRecord::kText, "类型=21 地址=05 <在线>");
  r.setDetail("state", 9);
  r.setDetail("raw", raw);
  r.setDetail("addr", 5);
  r.setDetail("dev", 33);
  r.setDetail("state", 1);  // replaces the first one
  return r;
}

}  // namespace

TEST(RCULogRecordJson, MembersInOrderDetailSortedGapOnlyWhenSet) {
  RCULogRecord r = sampleRecord();
  const std::string want =
      R"({"sn":7,"timestamp":"2025-04-07 08:05:09.042","log_type":4,"log_type_name":"设备在线状态记录",)"
      R"("sub_event":33,"sub_event_name":"设备在线状态","detail":{"addr":5,"dev":33,"raw":"21 05 01","state":1},)"
      R"("detail_text":"类型=21 地址=05 \u003c在线\u003e","raw_payload":"21 05 01","frame_offset":4294967296,)"
      R"("frame_length":16,"is_valid":true,"parse_warning":"")";
  EXPECT_EQ(toJson(OrderedJson(r)), want + "}");
  r.Gap = true;
  EXPECT_EQ(toJson(OrderedJson(r)), want + R"(,"sn_gap":true})");
}

TEST(RCULogRecord, EqualityComparesValuesNotBufferLayout) {
  RCULogRecord a = sampleRecord();
  RCULogRecord b = sampleRecord();
  b.setField(RCULogRecord::kTimestamp, "2025-04-07 08:05:09.042");  // same text, elsewhere in the buffer
  EXPECT_EQ(a, b);
  b.setDetail("addr", 6);
  EXPECT_NE(a, b);
  RCULogRecord c = a;
  c.setField(RCULogRecord::kWarning, " 载荷长度不足");
  EXPECT_NE(a, c);
  using Value = std::variant<int64_t, std::string_view>;
  EXPECT_EQ(a.findDetail("raw"), Value("21 05 01"));
  EXPECT_FALSE(a.findDetail("nothing"));
}

TEST(RCULogRecord, FixedTextsAndNamesReadAsCopiedOnesAndSurviveTheBuilder) {
  const RCULogRecord want = sampleRecord();
  RCULogRecord copy;
  {
    RCULogRecord builder = want;
    builder.clear();
    builder.SN = want.SN, builder.Type = want.Type, builder.Sub = want.Sub;
    builder.Offset = want.Offset, builder.Length = want.Length, builder.Valid = want.Valid;
    builder.setField(RCULogRecord::kTimestamp, want.Timestamp());
    builder.setFixedField(RCULogRecord::kTypeName, "设备在线状态记录");
    builder.setFixedField(RCULogRecord::kSubName, "设备在线状态");
    RCULogRecord::TextRef raw = builder.addText(want.Raw());
    builder.setField(RCULogRecord::kRaw, raw);
    builder.setField(RCULogRecord::kText, want.Text());
    builder.appendDetail("addr", 5);
    builder.appendDetail("dev", 33);
    builder.appendDetail("raw", raw);
    builder.setDetail("state", 9);  // a copied name after fixed ones
    builder.setDetail("dev", 33);   // replaces the fixed-name member
    builder.setDetail("state", 1);
    copy = builder;
  }
  EXPECT_EQ(copy, want);
  EXPECT_EQ(toJson(OrderedJson(copy)), toJson(OrderedJson(want)));
  EXPECT_EQ(copy.detailSize(), 4u);
}

TEST(RCULogRecordJson, DecodesWhatItWritesIgnoringCaseAndUnknownMembers) {
  RCULogRecord r = sampleRecord();
  r.Gap = true;
  Result<RCULogRecord> back = decodeRCULogRecord(Json(r));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);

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
