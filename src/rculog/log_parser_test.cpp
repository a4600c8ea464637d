/*
 * Checks the decoding of single frames and the scanning of byte streams against values written out
 * by hand or against the records of one whole feed. The ParseRCULog tests go through parseOne,
 * which builds a frame and decodes it with no scanner involved, so they judge contents: header,
 * warnings, detail, text and masking. The RcuLogParser tests feed streams to a scanner, at once
 * through feedAll or in pieces, and judge which frames are found, at which offsets, after which
 * sequence gaps, and that the secret stays out of the JSON. A scanner's position and last sequence
 * number carry over between feeds, so each scenario starts with a fresh one.
 */
#include "rculog/log_parser.h"

#include <set>

#include <gtest/gtest.h>

#include "rculog/log_frames_testing.h"

namespace lt = logtesting;

namespace {

// Wraps the payload in a frame with sequence number 1 and decodes it directly. The offset 100 is
// arbitrary: the decoder only copies it into the record. With no scanner there is no previous
// sequence number, so Gap stays false.
RCULogRecord parseOne(uint8_t type, const Bytes& payload, uint16_t date = lt::kDate, uint32_t millis = lt::kMillis) {
  Bytes f = lt::frame(1, type, payload, date, millis);
  return parseRCULog(f, 100);
}

// One final feed to a fresh scanner: the first record has no predecessor and so no gap, and an
// unfinished tail is given up. The split-feed tests take this result as their reference.
std::vector<RCULogRecord> feedAll(const Bytes& stream) {
  rcuLogParser p;
  return p.feed(stream, true);
}

// Joins without a trailing space, in the layout of a hex dump: 33 times "**" gives 33 * 2 + 32 =
// 98 characters. A count of 0 gives an empty string.
std::string repeatJoined(std::string_view item, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) s += ' ';
    s += item;
  }
  return s;
}

}  // namespace

TEST(ParseRCULog, Header) {
  RCULogRecord r = parseOne(1, {1, 0});
  EXPECT_EQ(r.SN, 1);
  EXPECT_EQ(r.Type, 1);
  EXPECT_EQ(r.TypeName(), "Launcher信息记录");
  EXPECT_EQ(r.Offset, 100);
  // 13 bytes of frame around a payload of 2.
  EXPECT_EQ(r.Length, 15);
  EXPECT_TRUE(r.Valid);
  EXPECT_FALSE(r.Gap);
  EXPECT_EQ(r.Raw(), "01 00");

  // The date 0x6487 has day bits 00111 = 7, month bits 00100 = 4 and year bits 11001 = 25, which
  // gives 2025-04-07. 29,109,042 ms is 8 h + 5 min + 9.042 s. A time past the end of the day wraps
  // and sets the warning: 0xFFFFFFFF ms is 49 whole days plus 61,367,295 ms, shown as
  // 17:02:47.295, and the date does not move on. Fields out of range are printed as they stand, as
  // in month 13.
  struct Case {
    uint16_t date;
    uint32_t millis;
    std::string_view timestamp;
    bool dateWarning;
  } cases[] = {
      {0x6487, 29'109'042, "2025-04-07 08:05:09.042", false},
      {0x6467, 29'109'042, "2025-03-07 08:05:09.042", false},
      {0xE487, 0, "2025-04-07 00:00:00.000", false},  // bit 15 ignored
      {0x6407, 0, "2025-00-07 00:00:00.000", true},   // month 0
      {0x65A7, 0, "2025-13-07 00:00:00.000", true},   // month 13
      {0x6480, 0, "2025-04-00 00:00:00.000", true},   // day 0
      {0x6487, 86'399'999, "2025-04-07 23:59:59.999", false},
      {0x6487, 86'400'000, "2025-04-07 00:00:00.000", true},
      {0x6487, 0xFFFFFFFF, "2025-04-07 17:02:47.295", true},
      {0x0021, 0, "2000-01-01 00:00:00.000", false},
      {0x7FFF, 0, "2031-31-31 00:00:00.000", true},
  };
  for (const Case& c : cases) {
    // The payload {1, 0} decodes without a warning of its own, so Warning holds the date text or
    // nothing.
    RCULogRecord rec = parseOne(1, {1, 0}, c.date, c.millis);
    EXPECT_EQ(rec.Timestamp(), c.timestamp) << c.timestamp;
    EXPECT_EQ(rec.Warning(), c.dateWarning ? "日期或时间字段异常" : "") << c.timestamp;
  }
}

TEST(ParseRCULog, WarningsFollowTheDateWarningInOrder) {
  // Each payload warning begins with a space, even when it stands alone. It can therefore be
  // appended to the date warning without a separator, and code that compares warnings must expect
  // that space.
  struct Case {
    uint8_t type;
    Bytes payload;
    std::string_view warning;
  } cases[] = {
      {1, {}, " 空载荷"},
      {9, {}, " 空载荷"},           // an empty payload ends decoding before the type is judged
      {2, {4, 1, 2}, " 载荷长度不足"},
      {9, {1}, " 未知日志类型"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseOne(c.type, c.payload).Warning(), c.warning);
    // 0x6400 keeps the year 2025 but has month 0 and day 0, which brings up the date warning
    // before the payload is looked at.
    EXPECT_EQ(parseOne(c.type, c.payload, 0x6400).Warning(), "日期或时间字段异常" + std::string(c.warning));
  }
}

TEST(ParseRCULog, EmptyPayload) {
  RCULogRecord r = parseOne(1, {});
  EXPECT_EQ(r.Length, 13);
  // Sub is 0 here for want of a first payload byte. The empty SubName tells this apart from a real
  // sub-event 0, which is named 未知(0x00).
  EXPECT_EQ(r.Sub, 0);
  EXPECT_EQ(r.SubName(), "");
  EXPECT_EQ(r.detailSize(), 0u);
  EXPECT_EQ(r.Text(), "");
  EXPECT_EQ(r.Raw(), "");
}

TEST(ParseRCULog, DecodesEveryTypeAndSubEvent) {
  // `detail` is compared as text, so its keys must stand in alphabetical order. Numbers in the
  // payload are little-endian: 00 40 00 08 is 0x08004000 = 134234112, and 80 25 00 00 is 9600. A
  // payload too short for its rule gives a detail with only `raw`, the hex dump as text and a
  // warning. The four extra fields of a type 3, sub-event 4 record come all together or not at
  // all: with 10 payload bytes they are left out without a warning, with 11 they appear.
  struct Case {
    uint8_t type;
    Bytes payload;
    std::string_view subName, detail, text, warning;
  } cases[] = {
      {1, {1, 0}, "校验APP", R"j({"raw":"01 00","state":0,"state_name":"相同"})j", "校验APP: 相同", ""},
      {1, {1}, "校验APP", R"j({"raw":"01"})j", "01", " 载荷长度不足"},
      {1, {2, 1}, "读取APP", R"j({"raw":"02 01","state":1,"state_name":"失败"})j", "读取APP: 失败", ""},
      {1, {3, 0x00, 0x40, 0x00, 0x08, 0x00, 0x02}, "写入Flash",
       R"j({"addr":134234112,"len":512,"raw":"03 00 40 00 08 00 02"})j", "写入 Flash: 地址=0x08004000, 长度=512", ""},
      {1, {3, 0, 0, 0, 0, 0}, "写入Flash", R"j({"raw":"03 00 00 00 00 00"})j", "03 00 00 00 00 00", " 载荷长度不足"},
      {1, {4}, "恢复出厂设置", R"j({"raw":"04"})j", "恢复出厂设置", ""},
      {1, {5, 5}, "复位源", R"j({"raw":"05 05","reset_source":5,"reset_source_name":"看门狗超时复位"})j",
       "复位源: 看门狗超时复位", ""},
      {1, {5, 9}, "复位源", R"j({"raw":"05 09","reset_source":9,"reset_source_name":"未知(0x09)"})j",
       "复位源: 未知(0x09)", ""},
      {1, {6, 4}, "RCU按键状态", R"j({"raw":"06 04","state":4,"state_name":"达到恢复出厂设置状态"})j",
       "RCU按键状态: 达到恢复出厂设置状态", ""},
      {1, {0, 9}, "未知(0x00)", R"j({"raw":"00 09"})j", "00 09", ""},
      {1, {7}, "未知(0x07)", R"j({"raw":"07"})j", "07", ""},
      {2, {1, 2}, "PHY状态变化", R"j({"raw":"01 02","state":2,"state_name":"TCP超时"})j", "PHY状态变化: TCP超时", ""},
      {2, {2, 0x21, 0x05, 0x00, 0x10, 0x00, 0x00}, "设备链表信息错误",
       R"j({"addr":5,"dev":33,"info_addr":4096,"raw":"02 21 05 00 10 00 00"})j",
       "设备链表错误: 类型=21 地址=05 存储地址=00001000", ""},
      {2, {3, 2, 6}, "API升级状态", R"j({"api_way":2,"raw":"03 02 06","state":6})j", "网络升级: 跳转Launcher", ""},
      {2, {3, 3, 0}, "API升级状态", R"j({"api_way":3,"raw":"03 03 00","state":0})j", "未知(0x03): 未知(0x00)", ""},
      {2, {4, 192, 168, 1, 10, 0x34, 0xD0, 0xB8, 0x12, 0x34, 0x56, 8, 8, 8, 8, 10, 0, 0, 1, 10, 0, 0, 2},
       "网络初始化参数",
       R"j({"dns_ip1":"8.8.8.8","dns_ip2":"10.0.0.1","dns_ip3":"10.0.0.2","ip":"192.168.1.10",)j"
       R"j("mac":"34 D0 B8 12 34 56","raw":"04 C0 A8 01 0A 34 D0 B8 12 34 56 08 08 08 08 0A 00 00 01 0A 00 00 02"})j",
       "网络初始化: IP=192.168.1.10 云端=8.8.8.8 TFTP=10.0.0.1 MQTT=10.0.0.2", ""},
      {2, {4, 192, 168, 1, 10, 0x34, 0xD0, 0xB8, 0x12, 0x34, 0x56, 8, 8, 8, 8, 10, 0, 0, 1, 10, 0, 0}, "网络初始化参数",
       R"j({"raw":"04 C0 A8 01 0A 34 D0 B8 12 34 56 08 08 08 08 0A 00 00 01 0A 00 00"})j",
       "04 C0 A8 01 0A 34 D0 B8 12 34 56 08 08 08 08 0A 00 00 01 0A 00 00", " 载荷长度不足"},
      {2, {6, 1}, "云端通讯状态", R"j({"raw":"06 01","state":1,"state_name":"在线"})j", "云端通讯状态: 在线", ""},
      {2, {6, 2}, "云端通讯状态", R"j({"raw":"06 02","state":2,"state_name":"未知(0x02)"})j", "云端通讯状态: 未知(0x02)", ""},
      {2, {7, 192, 168, 1, 10, 192, 168, 1, 1, 255, 255, 255, 0, 114, 114, 114, 114, 1, 0, 1}, "网络默认参数",
       R"j({"argc_flag":1,"dhcp_flag":0,"dns":"114.114.114.114","gateway":"192.168.1.1","ip":"192.168.1.10",)j"
       R"j("mask":"255.255.255.0","raw":"07 C0 A8 01 0A C0 A8 01 01 FF FF FF 00 72 72 72 72 01 00 01","server_flag":1})j",
       "网络默认参数: IP=192.168.1.10 网关=192.168.1.1 掩码=255.255.255.0 DNS=114.114.114.114", ""},
      {2, {8, 2}, "RCU按键状态", R"j({"raw":"08 02","state":2,"state_name":"长按"})j", "RCU按键状态: 长按", ""},
      {2, {9, 1, 2}, "未知(0x09)", R"j({"raw":"09 01 02"})j", "09 01 02", ""},
      {3, {1, 2, 0x80, 0x25, 0, 0, 0x01, 0x03}, "轮询回复变化数据",
       R"j({"baud":9600,"data":"01 03","port":2,"raw":"01 02 80 25 00 00 01 03"})j",
       "轮询回复变化数据: 端口=2 波特率=9600 数据=01 03", ""},
      {3, {2, 1, 0x00, 0xC2, 0x01, 0x00}, "RCU下发控制数据", R"j({"baud":115200,"data":"","port":1,"raw":"02 01 00 C2 01 00"})j",
       "RCU下发控制数据: 端口=1 波特率=115200 数据=", ""},
      {3, {3, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA}, "设备控制回复数据",
       R"j({"baud":4294967295,"data":"AA","port":1,"raw":"03 01 FF FF FF FF AA"})j",
       "设备控制回复数据: 端口=1 波特率=4294967295 数据=AA", ""},
      {3, {1, 2, 3, 4, 5}, "轮询回复变化数据", R"j({"raw":"01 02 03 04 05"})j", "01 02 03 04 05", " 载荷长度不足"},
      {3, {4, 0x21, 0x05, 0x00, 0x4B, 0, 0}, "波特率调整", R"j({"baud":19200,"dev_addr":5,"dev_type":33,"raw":"04 21 05 00 4B 00 00"})j",
       "波特率调整: 类型=21 地址=05 波特率=19200", ""},
      {3, {4, 0x21, 0x05, 0x00, 0x4B, 0, 0, 2, 7, 20}, "波特率调整",
       R"j({"baud":19200,"dev_addr":5,"dev_type":33,"raw":"04 21 05 00 4B 00 00 02 07 14"})j",
       "波特率调整: 类型=21 地址=05 波特率=19200", ""},
      {3, {4, 0x21, 0x05, 0x00, 0x4B, 0, 0, 2, 7, 20, 9}, "波特率调整",
       R"j({"baud":19200,"dev_addr":5,"dev_type":33,"fail_num":7,"num":9,"raw":"04 21 05 00 4B 00 00 02 07 14 09",)j"
       R"j("sum":20,"way":"通讯失败次数达到百分比上限"})j",
       "波特率调整: 类型=21 地址=05 波特率=19200", ""},
      {3, {4, 0x21, 0x05, 0x00, 0x4B, 0, 0, 5, 7, 20, 9}, "波特率调整",
       R"j({"baud":19200,"dev_addr":5,"dev_type":33,"fail_num":7,"num":9,"raw":"04 21 05 00 4B 00 00 05 07 14 09",)j"
       R"j("sum":20,"way":"未知(0x05)"})j",
       "波特率调整: 类型=21 地址=05 波特率=19200", ""},
      {3, {0xFF, 1}, "未知(0xFF)", R"j({"raw":"FF 01"})j", "FF 01", ""},
      {4, {0x21, 0x05, 1}, "设备在线状态", R"j({"addr":5,"dev":33,"raw":"21 05 01","state":1})j", "类型=21 地址=05 在线", ""},
      {4, {0x22, 0x06, 3, 0xEE}, "设备在线状态", R"j({"addr":6,"dev":34,"raw":"22 06 03 EE","state":3})j",
       "类型=22 地址=06 未知(0x03)", ""},
      {4, {0x21, 0x05}, "设备在线状态", R"j({"raw":"21 05"})j", "21 05", " 载荷长度不足"},
      {5, {1, 0xAA, 0xBB}, "全局参数", R"j({"data":"AA BB","data_len":2,"raw":"01 AA BB"})j", "全局参数: AA BB", ""},
      {5, {2}, "设备信息", R"j({"data":"","data_len":0,"raw":"02"})j", "设备信息: ", ""},
      {5, {3, 0x10}, "未知(0x03)", R"j({"data":"10","data_len":1,"raw":"03 10"})j", "未知(0x03): 10", ""},
      {6, {1, 3, 10, 0, 0, 9, 0x50, 0x00, 0xDE, 0xAD}, "网络发送",
       R"j({"data":"DE AD","data_len":2,"ip":"10.0.0.9","port":80,"raw":"01 03 0A 00 00 09 50 00 DE AD","socket_id":3})j",
       "网络发送: Socket=3 10.0.0.9:80 数据=DE AD", ""},
      {6, {2, 0, 127, 0, 0, 1, 0x0D, 0x0D}, "网络接收",
       R"j({"data":"","data_len":0,"ip":"127.0.0.1","port":3341,"raw":"02 00 7F 00 00 01 0D 0D","socket_id":0})j",
       "网络接收: Socket=0 127.0.0.1:3341 数据=", ""},
      {6, {1, 3, 10, 0, 0, 9, 0x50}, "网络发送", R"j({"raw":"01 03 0A 00 00 09 50"})j", "01 03 0A 00 00 09 50",
       " 载荷长度不足"},
      {7, lt::concat({{1}, lt::field("  \xB7\xBF\xBC\xE4 808 \xBF\xAA\xB5\xC6 ", 24)}), "调试字符串",
       R"j({"raw":"01 20 20 B7 BF BC E4 20 38 30 38 20 BF AA B5 C6 20 00 00 00 00 00 00 00 00","string":"房间 808 开灯"})j",
       "房间 808 开灯", ""},
      {7, {1, 'O', 'K', 0, 'X'}, "调试字符串", R"j({"raw":"01 4F 4B 00 58","string":"OK"})j", "OK", ""},
      {7, {2}, "未知(0x02)", R"j({"raw":"02","string":""})j", "", ""},
      {9, {1, 2, 3}, "未知(0x01)", R"j({"raw":"01 02 03"})j", "01 02 03", " 未知日志类型"},
      {0, {5}, "未知(0x05)", R"j({"raw":"05"})j", "05", " 未知日志类型"},
  };
  for (const Case& c : cases) {
    RCULogRecord r = parseOne(c.type, c.payload);
    // Names the failing case by type and payload, since the table rows carry no names.
    std::string name = "type " + std::to_string(c.type) + " payload " + hexBytes(c.payload);
    // Sub is the first payload byte for every type, even type 4, where that byte is also the
    // device type and SubName does not depend on it. The index needs a payload that is not empty;
    // empty ones have their own test.
    EXPECT_EQ(r.Sub, c.payload[0]) << name;
    EXPECT_EQ(r.SubName(), c.subName) << name;
    EXPECT_EQ(toJson(Json(r)["detail"]), c.detail) << name;
    EXPECT_EQ(r.Text(), c.text) << name;
    EXPECT_EQ(r.Warning(), c.warning) << name;
    EXPECT_EQ(r.Raw(), hexBytes(c.payload)) << name;
  }
  // The type name depends on the type alone, so these short payloads do not matter.
  EXPECT_EQ(parseOne(9, {1}).TypeName(), "未知(0x09)");
  EXPECT_EQ(parseOne(7, {1}).TypeName(), "逻辑调试记录");
}

TEST(ParseRCULog, MqttParametersNeverShowTheSecret) {
  const Bytes payload = lt::mqttPayload();
  // One "**" for each of the 33 secret bytes, so the dump keeps its length and the bytes after the
  // secret keep their places.
  const std::string masked = repeatJoined("**", 33);
  RCULogRecord r = parseOne(2, payload);
  EXPECT_EQ(r.SubName(), "MQTT参数");
  EXPECT_EQ(r.Warning(), "");
  EXPECT_EQ(r.Text(), "MQTT参数: PK=a1B2c3D4e5F6 DevName=room-0815");
  // The secret takes payload bytes 78 to 110 (78 + 33 = 111). The bytes on both sides must be
  // shown unchanged, which fails if the mask is shifted by even one byte.
  EXPECT_EQ(r.Raw(), hexBytes(ByteView(payload).first(78)) + " " + masked + " " + hexBytes(ByteView(payload).subspan(111)));
  // The secret could leak in two places here, `devsecret` and `raw`, so both are expected masked.
  EXPECT_EQ(Json(r)["detail"], Json({{"productkey", "a1B2c3D4e5F6"},
                            {"devname", "room-0815"},
                            {"devsecret", masked},
                            {"publish", "/sys/pub/room-0815"},
                            {"sublish", "/sys/sub/room-0815"},
                            {"raw", r.Raw()}}));

  // Too short for its rule: Raw, raw and Text mask as many secret bytes as the payload holds.
  Bytes cut(payload.begin(), payload.begin() + 90);
  // 90 bytes end inside the secret: 90 - 78 = 12 of its bytes are present and need 12 masks.
  // Masking must therefore not wait until the payload has passed its length check.
  RCULogRecord shortRecord = parseOne(2, cut);
  EXPECT_EQ(shortRecord.Warning(), " 载荷长度不足");
  EXPECT_EQ(shortRecord.Raw(), hexBytes(ByteView(cut).first(78)) + " " + repeatJoined("**", 12));
  EXPECT_EQ(shortRecord.Text(), shortRecord.Raw());
  // No `devsecret` key at all, because the fields are not decoded when the payload is too short.
  EXPECT_EQ(Json(shortRecord)["detail"], Json({{"raw", shortRecord.Raw()}}));

  // Type 2, sub-event 5 only: other records show their bytes.
  EXPECT_EQ(parseOne(5, payload).Raw(), hexBytes(payload));
}

// Looks for the secret itself in the finished JSON rather than comparing with an expected mask, so
// a leak through a newly added field would be caught as well.
TEST(RcuLogParser, SecretAppearsInNoOutput) {
  const Bytes secret = lt::mqttSecret();
  Bytes stream;
  // The lengths end the payload at different places around the secret: 111 stops right behind it,
  // 100 leaves 22 of its bytes and 79 a single one.
  for (size_t cut : {241, 240, 111, 100, 79}) {
    Bytes payload = lt::mqttPayload();
    payload.resize(cut);
    // The length doubles as the sequence number. These numbers do not follow each other, which
    // sets Gap but loses no record.
    Bytes f = lt::frame(uint8_t(cut), 2, payload);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  std::vector<RCULogRecord> records = feedAll(stream);
  // Without this check the searches below would also pass on an empty output.
  ASSERT_EQ(records.size(), 5u);
  OrderedJson all = records;
  // Covers both ways to JSON, the ordered compact form and the indented one, since each could show
  // a field on its own.
  for (const std::string& text : {toJson(all), toJsonIndented(Json(records))}) {
    EXPECT_EQ(text.find(asText(ByteView(secret).first(6))), std::string::npos);
    // Searching for each pair of neighbouring bytes finds a leak of two bytes or more. Single
    // bytes would turn up by chance in other hex dumps. Writing i + 2 <= size avoids the unsigned
    // underflow that size - 2 would have with a short secret.
    for (size_t i = 0; i + 2 <= secret.size(); ++i) {
      ASSERT_EQ(text.find(hexBytes(ByteView(secret).subspan(i, 2))), std::string::npos) << i;
      ASSERT_EQ(text.find(hexCompact(ByteView(secret).subspan(i, 2))), std::string::npos) << i;
    }
  }
}

TEST(RcuLogParser, SkipsWhatIsNoValidFrame) {
  const Bytes good = lt::frame(1, 1, {1, 0});
  // Hides a whole valid frame in the payload of a damaged one. The inner frame starts at 13: 12
  // header bytes and the sub-event byte lie before it. It is only found if the scanner moves on by
  // one byte after a rejection instead of skipping the claimed length.
  Bytes badSum = lt::frame(2, 7, lt::concat({{1}, good}));
  // Byte 4 is not interpreted, so changing it spoils the sum and nothing else.
  badSum[4]--;  // adds up to 0xFE
  Bytes badEnd = lt::frame(2, 7, lt::concat({{1}, good}));
  badEnd.back() = 0x5B;
  Bytes tooLong = {0xA5, 0, 0x58, 0x02};  // says 600 bytes
  Bytes tooShort = {0xA5, 0, 12, 0};

  // In the last case the start mark at position 1 reads the bytes A5 01 as its length, 0x01A5 =
  // 421. That is in the permitted range but runs past the end of the stream, so only the final
  // feed lets the scanner give it up and reach the real frame at 3.
  struct Case {
    std::string_view name;
    Bytes stream;
    int64_t wantOffset;  // of the one record found
  } cases[] = {
      {"length 600 skipped byte by byte", lt::concat({tooLong, good}), 4},
      {"length 12 skipped", lt::concat({tooShort, good}), 4},
      {"frame inside one with a bad sum", badSum, 13},
      {"frame inside one with a bad end mark", badEnd, 13},
      {"garbage before", lt::concat({{0x00, 0xA5, 0xA5, 0x5A, 0xFF}, good}), 5},
      {"frame at the end of garbage with start marks", lt::concat({{0xA5, 0xA5, 0xA5}, good}), 3},
  };
  for (const Case& c : cases) {
    std::vector<RCULogRecord> records = feedAll(c.stream);
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].Offset, c.wantOffset) << c.name;
    // The inner frame has number 1 and the damaged outer ones 2, so this shows which of them was
    // taken.
    EXPECT_EQ(records[0].SN, 1) << c.name;
  }
}

TEST(RcuLogParser, SequenceGaps) {
  // A record has a gap when its number is not the previous one plus 1 modulo 256. So 0 after 255
  // is in order, while a repeated 5 or a step back from 0 to 255 counts as a gap. The first record
  // has nothing to be compared with.
  struct Case {
    std::vector<uint8_t> sns;
    std::vector<bool> gaps;
  } cases[] = {
      {{254, 255, 0, 1}, {false, false, false, false}},
      {{5, 7}, {false, true}},
      {{5, 5}, {false, true}},
      {{9}, {false}},
      {{0, 255}, {false, true}},
  };
  for (const Case& c : cases) {
    Bytes stream;
    for (uint8_t sn : c.sns) stream = lt::concat({stream, lt::frame(sn, 4, {1, 2, 1})});
    std::vector<RCULogRecord> records = feedAll(stream);
    // Must stop the test on a mismatch, because the loop below indexes gaps by record.
    ASSERT_EQ(records.size(), c.sns.size());
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].Gap, c.gaps[i]) << i;
  }
}

TEST(RcuLogParser, FinalFlagGivesUpFramesThatCannotComplete) {
  const Bytes first = lt::frame(1, 1, {1, 0}), second = lt::frame(2, 1, {1, 1});
  // 15 bytes of a whole frame and the first 10 of the next, 25 in all.
  const Bytes cut = lt::concat({first, Bytes(second.begin(), second.begin() + 10)});
  {
    rcuLogParser p;
    EXPECT_EQ(p.feed(cut, false).size(), 1u);
    EXPECT_EQ(p.pendingBytes(), 10u);
    // The base is the position of the first kept byte, 15, not the end of the bytes fed.
    EXPECT_EQ(p.base(), int64_t(first.size()));
    EXPECT_TRUE(p.feed({}, true).empty());
    EXPECT_EQ(p.pendingBytes(), 0u);
    // Giving up the 10 kept bytes still counts them as passed, so the base moves from 15 to 25.
    EXPECT_EQ(p.base(), int64_t(cut.size()));
  }
  {
    rcuLogParser p;
    EXPECT_EQ(p.feed(cut, true).size(), 1u);
    EXPECT_EQ(p.pendingBytes(), 0u);
    EXPECT_EQ(p.base(), int64_t(cut.size()));
    // A stream may go on after its end: offsets keep counting.
    std::vector<RCULogRecord> more = p.feed(second, true);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].Offset, int64_t(cut.size()));
  }
  {
    rcuLogParser p;  // fewer than four bytes: the length is unknown even at the end
    // 0F is only the low byte of the length; the high byte has not arrived, so the frame can be
    // neither accepted nor rejected yet.
    EXPECT_TRUE(p.feed(Bytes{0xA5, 0x01, 0x0F}, false).empty());
    EXPECT_EQ(p.pendingBytes(), 3u);
    EXPECT_TRUE(p.feed({}, true).empty());
    EXPECT_EQ(p.base(), 3);
  }
}

TEST(RcuLogParser, MissingDataKeepsOffsetsAndTheLastSequenceNumber) {
  const Bytes a = lt::frame(10, 1, {1, 0}), b = lt::frame(11, 1, {1, 1}), c = lt::frame(13, 4, {1, 2, 1});
  rcuLogParser p;
  // The block ends inside frame b; the next block (440 bytes) never arrives.
  std::vector<RCULogRecord> got = p.feed(lt::concat({a, Bytes(b.begin(), b.begin() + 5)}), false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(p.missing(440).empty());
  // 15 + 5 + 440 = 460: the five given-up bytes of b count as well as the block that never
  // arrived.
  EXPECT_EQ(p.base(), int64_t(a.size() + 5 + 440));
  // EE is no start mark, so the two bytes are skipped and c is found at 462.
  got = p.feed(lt::concat({{0xEE, 0xEE}, c}), true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Offset, int64_t(a.size() + 5 + 440 + 2));
  EXPECT_TRUE(got[0].Gap);  // 13 after 10

  // A whole frame held back behind a false start mark is not lost with the missing block.
  rcuLogParser q;
  const Bytes falseStart = {0xA5, 0x00, 0x00, 0x02};  // claims 512 bytes
  // 512 is a permitted length, so the scanner waits for more bytes and holds b back behind the
  // false start; only a comes out.
  EXPECT_TRUE(q.feed(lt::concat({a, falseStart, b}), false).size() == 1);
  got = q.missing(440);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].SN, 11);
  EXPECT_EQ(got[0].Offset, int64_t(a.size() + 4));
  // 15 + 4 + 15 + 440 = 474. The offset of b was fixed before the missing bytes were added, so it
  // stays 19.
  EXPECT_EQ(q.base(), int64_t(a.size() + 4 + b.size() + 440));
}

// Every split of a stream of every type and sub-event, with garbage between its frames, gives
// the records of one feed.
TEST(RcuLogParser, SplitFeedsGiveTheSameRecordsAsOneFeed) {
  lt::Stream s = lt::sampleStream(2 * lt::samplePayloads().size(), 42, true, 12);
  std::vector<RCULogRecord> whole = feedAll(s.bytes);
  // Also shows that no garbage between the frames was taken for a record.
  ASSERT_EQ(whole.size(), s.offsets.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    ASSERT_EQ(whole[i].Offset, s.offsets[i]) << i;
    // The sample numbers start at 250 and wrap to 0 at the seventh record, so an unbroken run
    // across 255 is covered too.
    ASSERT_EQ(whole[i].SN, uint8_t(250 + i)) << i;
    ASSERT_FALSE(whole[i].Gap) << i;
  }
  // Includes both ends: split 0 starts with an empty feed, and the last split ends the stream with
  // an empty final one.
  for (size_t split = 0; split <= s.bytes.size(); ++split) {
    rcuLogParser p;
    std::vector<RCULogRecord> got = p.feed(ByteView(s.bytes).first(split), false);
    // A frame is decided once all its bytes are there, at the latest after 525, so at most 524
    // bytes may wait.
    ASSERT_LT(p.pendingBytes(), rcuLogParser::kMaxFrameBytes);
    std::vector<RCULogRecord> rest = p.feed(ByteView(s.bytes).subspan(split), true);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got, whole) << "split at " << split;
  }
}

TEST(RcuLogParser, ByteByByteFeedsKeepLittleAndGiveTheSameRecords) {
  lt::Stream s = lt::sampleStream(300, 7, true);
  std::vector<RCULogRecord> whole = feedAll(s.bytes);
  rcuLogParser p;
  std::vector<RCULogRecord> got;
  for (uint8_t b : s.bytes) {
    // The view points at the loop variable, which changes with the next turn, so the scanner has
    // to keep its own copy of unfinished bytes.
    std::vector<RCULogRecord> part = p.feed(ByteView(&b, 1), false);
    got.insert(got.end(), part.begin(), part.end());
    ASSERT_LT(p.pendingBytes(), rcuLogParser::kMaxFrameBytes);
  }
  std::vector<RCULogRecord> rest = p.feed({}, true);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, whole);
  EXPECT_EQ(p.base(), int64_t(s.bytes.size()));
}

// Frames kept by place decode to the records the scanner makes, also after missing blocks:
// their places count the bytes fed, their offsets the whole stream.
TEST(RcuLogParser, FramePlacesDecodeToTheRecordsOfTheBytesFed) {
  lt::Stream s = lt::sampleStream(3 * lt::samplePayloads().size(), 9, true, 12);
  // No block missing, one missing in the middle, and the first one missing together with two in a
  // row. The first set is spelled out in full so that the type of the list can be deduced.
  for (const std::set<size_t>& missing : {std::set<size_t>{}, {1}, {0, 3, 4}}) {
    // Two scanners get the same blocks, one giving records and the other places, so their results
    // can be compared one by one.
    rcuLogParser records, places;
    std::vector<RCULogRecord> want;
    std::vector<LogFrame> frames;
    // Holds only the blocks that were delivered, as LogFrame::At counts them. With block 1
    // missing, a frame at stream position 1000 lies at 1000 - 440 = 560 here, while its Offset
    // stays 1000.
    Bytes fed;
    for (size_t at = 0, block = 0; at < s.bytes.size(); at += 440, ++block) {
      const ByteView data = ByteView(s.bytes).subspan(at, std::min<size_t>(440, s.bytes.size() - at));
      std::vector<RCULogRecord> got;
      if (missing.contains(block)) {
        // Reports the block's real size, as the last block may be shorter than 440 and the base
        // would otherwise run past the end of the stream.
        got = records.missing(data.size());
        places.missingFrames(data.size(), frames);
      } else {
        got = records.feed(data, false);
        places.feedFrames(data, false, frames);
        fed.insert(fed.end(), data.begin(), data.end());
      }
      want.insert(want.end(), got.begin(), got.end());
    }
    // Ends both streams, so that frames still held back come out before the comparison.
    std::vector<RCULogRecord> rest = records.feed({}, true);
    want.insert(want.end(), rest.begin(), rest.end());
    places.feedFrames({}, true, frames);

    ASSERT_EQ(frames.size(), want.size());
    EXPECT_EQ(places.base(), records.base());
    bool sawGap = false;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(decodeLogFrame(fed, frames[i]), want[i]) << i;
      sawGap |= frames[i].Gap;
    }
    // The sample numbers run without a break, so a gap can come only from a lost block. Losing
    // block 0 alone would show none, as the first record has no predecessor; in the third set the
    // gap comes from blocks 3 and 4.
    EXPECT_EQ(sawGap, !missing.empty());
  }
}
