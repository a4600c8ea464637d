#include "rculog/log_parser.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>
#include <string_view>
#include <variant>

#include <fmt/compile.h>

#include "rculog/log_tables.h"
#include "rculog/rcu_text.h"

namespace {

using TextRef = RCULogRecord::TextRef;

constexpr size_t kHeaderBytes = 12;  // frame bytes before the payload
constexpr uint32_t kMillisPerDay = 86'400'000;
constexpr uint8_t kFrameSum = 0xFF;  // all bytes of a frame add up to this, modulo 256

// The device secret of an MQTT parameters record: payload bytes 78 to 110.
constexpr uint8_t kSystemType = 2;
constexpr uint8_t kMqttSub = 5;
constexpr size_t kSecretFirst = 78;
constexpr size_t kSecretBytes = 33;

// Type 4 has no sub-event table: its first payload byte is a device type.
constexpr uint8_t kOnlineType = 4;
constexpr std::string_view kOnlineSubName = "设备在线状态";

constexpr std::string_view kDateWarning = "日期或时间字段异常";
constexpr std::string_view kEmptyPayloadWarning = " 空载荷";
constexpr std::string_view kShortPayloadWarning = " 载荷长度不足";
constexpr std::string_view kUnknownTypeWarning = " 未知日志类型";

// Room reserved for a record's texts: fixed texts plus, per payload byte, its hex text in Raw
// and, for the traffic types, again in Text.
constexpr size_t kFixedTextBytes = 128;
constexpr size_t kTextBytesPerPayloadByte = 3;
constexpr size_t kTextBytesPerTrafficPayloadByte = 6;

// Writes `value` as `width` decimal digits, zero-padded, followed by `separator`.
char* putDigits(char* p, unsigned value, int width, char separator) {
  for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = char('0' + value % 10);
  p[width] = separator;
  return p + width + 1;
}

// "%04d-%02d-%02d %02d:%02d:%02d.%03d" of the date and of `millis` modulo one day.
void appendTimestamp(std::string& out, unsigned year, unsigned month, unsigned day, uint32_t millis) {
  const uint32_t t = millis % kMillisPerDay;
  char text[24];
  char* p = putDigits(text, year, 4, '-');
  p = putDigits(p, month, 2, '-');
  p = putDigits(p, day, 2, ' ');
  p = putDigits(p, t / 3'600'000, 2, ':');
  p = putDigits(p, t / 60'000 % 60, 2, ':');
  p = putDigits(p, t / 1'000 % 60, 2, '.');
  p = putDigits(p, t % 1'000, 3, 0);
  out.append(text, p - text - 1);  // without the final zero
}

// Appends two asterisks, blank-separated like hex text, for each of `count` hidden bytes.
void appendMasked(std::string& out, size_t count) {
  for (size_t i = 0; i < count; ++i) out.append(i == 0 ? "**" : " **");
}

// Appends the payload's hex text; with `maskSecret`, the secret's bytes as asterisks.
void appendPayloadHex(std::string& out, ByteView payload, bool maskSecret) {
  if (!maskSecret || payload.size() <= kSecretFirst) return appendHexBytes(out, payload);
  const size_t secretEnd = std::min(payload.size(), kSecretFirst + kSecretBytes);
  appendHexBytes(out, payload.first(kSecretFirst));
  out += ' ';
  appendMasked(out, secretEnd - kSecretFirst);
  if (secretEnd < payload.size()) {
    out += ' ';
    appendHexBytes(out, payload.subspan(secretEnd));
  }
}

// Four bytes as a dotted-decimal IPv4 address, first byte first. Fits the short-string buffer.
std::string ipText(const uint8_t* p) {
  return fmt::format(FMT_COMPILE("{}.{}.{}.{}"), unsigned(p[0]), unsigned(p[1]), unsigned(p[2]), unsigned(p[3]));
}

// Decodes a payload by its type and sub-event into the record's detail members and Text, and
// names the warning it finds. Texts are composed from the payload and from locals, never from
// the record's own texts, which move while the record grows.
class PayloadDecoder {
 public:
  PayloadDecoder(RCULogRecord& record, ByteView payload, std::string_view subName, TextRef raw)
      : r_(record), p_(payload), subName_(subName), raw_(raw) {}

  // Returns the warning to append to the record's Warning, empty when none.
  std::string_view decode() {
    set("raw", raw_);
    decodeRule();
    std::sort(members_, members_ + count_, [](const Member& a, const Member& b) { return a.name < b.name; });
    r_.reserveDetail(count_);
    for (size_t i = 0; i < count_; ++i) {
      std::visit([&](auto v) { r_.setDetail(members_[i].name, v); }, members_[i].value);
    }
    if (!textSet_) r_.setField(RCULogRecord::kText, raw_);
    return warning_;
  }

 private:
  static constexpr size_t kMaxMembers = 8;  // the most a rule sets, "raw" included

  struct Member {
    std::string_view name;
    std::variant<int64_t, TextRef> value;
  };

  void decodeRule() {
    const uint8_t sub = p_[0];
    if (const LogStateRule* rule = logStateRule(uint8_t(r_.Type), sub)) return decodeState(*rule);
    switch (r_.Type) {
      case 1: return decodeLauncher(sub);
      case 2: return decodeSystem(sub);
      case 3: return decodeDeviceTraffic(sub);
      case 4: return decodeOnlineState();
      case 5: return decodeGlobalParameters();
      case 6: return decodeNetworkTraffic();
      case 7: return decodeDebugString();
      default: warning_ = kUnknownTypeWarning;
    }
  }

  // False, with the warning, when the payload is shorter than `bytes`.
  bool need(size_t bytes) {
    if (p_.size() >= bytes) return true;
    warning_ = kShortPayloadWarning;
    return false;
  }

  unsigned u8(size_t i) const { return p_[i]; }
  unsigned u16(size_t i) const { return le16(&p_[i]); }
  uint32_t u32(size_t i) const { return le32(&p_[i]); }
  std::string ip(size_t i) const { return ipText(&p_[i]); }
  // `count` payload bytes from `i`, or those to the end when count is npos.
  ByteView bytes(size_t i, size_t count = std::string::npos) const { return p_.subspan(i, std::min(count, p_.size() - i)); }

  void set(std::string_view name, std::variant<int64_t, TextRef> value) { members_[count_++] = {name, value}; }
  void setNumber(std::string_view name, int64_t value) { set(name, value); }
  void setText(std::string_view name, std::string_view value) { set(name, r_.addText(value)); }
  // Sets the hex text of `count` payload bytes from `i` (to the end when npos): a part of Raw,
  // which holds the same text (never masked in the records that use this).
  void setHex(std::string_view name, size_t i, size_t count = std::string::npos) {
    const size_t n = bytes(i, count).size();
    constexpr uint32_t kCharsPerByte = 3;  // two digits and a blank
    set(name, n == 0 ? TextRef{raw_.at, 0} : TextRef{raw_.at + uint32_t(i * kCharsPerByte), uint32_t(n * kCharsPerByte - 1)});
  }
  void text(TextRef t) {
    r_.setField(RCULogRecord::kText, t);
    textSet_ = true;
  }
  template <typename Format, typename... Args>
  void text(const Format& format, const Args&... args) {
    text(r_.writeText([&](std::string& out) { fmt::format_to(std::back_inserter(out), format, args...); }));
  }

  void decodeState(const LogStateRule& rule) {
    if (!need(2)) return;
    LogName name(logValueName(rule.table, p_[1]), p_[1]);
    nameKey_.assign(rule.key).append("_name");
    setNumber(rule.key, u8(1));
    setText(nameKey_, name.view());
    text(FMT_COMPILE("{}: {}"), subName_, name.view());
  }

  void decodeLauncher(uint8_t sub) {
    if (sub == 3) {
      if (!need(7)) return;
      setNumber("addr", u32(1));
      setNumber("len", u16(5));
      text(FMT_COMPILE("写入 Flash: 地址=0x{:08X}, 长度={}"), u32(1), u16(5));
    } else if (sub == 4) {
      text(r_.addText("恢复出厂设置"));
    }
  }

  void decodeSystem(uint8_t sub) {
    switch (sub) {
      case 2:
        if (!need(7)) return;
        setNumber("dev", u8(1));
        setNumber("addr", u8(2));
        setNumber("info_addr", u32(3));
        text(FMT_COMPILE("设备链表错误: 类型={:02X} 地址={:02X} 存储地址={:08X}"), u8(1), u8(2), u32(3));
        return;
      case 3:
        if (!need(3)) return;
        setNumber("api_way", u8(1));
        setNumber("state", u8(2));
        text(FMT_COMPILE("{}: {}"), LogName(logValueName(kUpgradeWays, p_[1]), p_[1]).view(),
             LogName(logValueName(kUpgradeStates, p_[2]), p_[2]).view());
        return;
      case 4: {
        if (!need(23)) return;
        std::string address = ip(1), cloud = ip(11), tftp = ip(15), mqtt = ip(19);
        setText("ip", address);
        setHex("mac", 5, 6);
        setText("dns_ip1", cloud);
        setText("dns_ip2", tftp);
        setText("dns_ip3", mqtt);
        text(FMT_COMPILE("网络初始化: IP={} 云端={} TFTP={} MQTT={}"), address, cloud, tftp, mqtt);
        return;
      }
      case kMqttSub: {
        if (!need(241)) return;
        std::string productKey = rcuText(bytes(1, 12)), devName = rcuText(bytes(13, 65));
        setText("productkey", productKey);
        setText("devname", devName);
        set("devsecret", r_.writeText([](std::string& out) { appendMasked(out, kSecretBytes); }));
        setText("publish", rcuText(bytes(111, 65)));
        setText("sublish", rcuText(bytes(176, 65)));
        text(FMT_COMPILE("MQTT参数: PK={} DevName={}"), productKey, devName);
        return;
      }
      case 7: {
        if (!need(20)) return;
        std::string address = ip(1), gateway = ip(5), mask = ip(9), dns = ip(13);
        setText("ip", address);
        setText("gateway", gateway);
        setText("mask", mask);
        setText("dns", dns);
        setNumber("argc_flag", u8(17));
        setNumber("dhcp_flag", u8(18));
        setNumber("server_flag", u8(19));
        text(FMT_COMPILE("网络默认参数: IP={} 网关={} 掩码={} DNS={}"), address, gateway, mask, dns);
        return;
      }
    }
  }

  void decodeDeviceTraffic(uint8_t sub) {
    if (sub >= 1 && sub <= 3) {
      if (!need(6)) return;
      setNumber("port", u8(1));
      setNumber("baud", u32(2));
      setHex("data", 6);
      text(r_.writeText([&](std::string& out) {
        fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}: 端口={} 波特率={} 数据="), subName_, u8(1), u32(2));
        appendHexBytes(out, bytes(6));
      }));
    } else if (sub == 4) {
      if (!need(7)) return;
      setNumber("dev_type", u8(1));
      setNumber("dev_addr", u8(2));
      setNumber("baud", u32(3));
      if (p_.size() > 10) {
        setText("way", LogName(logValueName(kBaudAdjustWays, p_[7]), p_[7]).view());
        setNumber("fail_num", u8(8));
        setNumber("sum", u8(9));
        setNumber("num", u8(10));
      }
      text(FMT_COMPILE("波特率调整: 类型={:02X} 地址={:02X} 波特率={}"), u8(1), u8(2), u32(3));
    }
  }

  void decodeOnlineState() {
    if (!need(3)) return;
    setNumber("dev", u8(0));
    setNumber("addr", u8(1));
    setNumber("state", u8(2));
    text(FMT_COMPILE("类型={:02X} 地址={:02X} {}"), u8(0), u8(1), LogName(logValueName(kOnlineStates, p_[2]), p_[2]).view());
  }

  void decodeGlobalParameters() {
    setHex("data", 1);
    setNumber("data_len", int64_t(p_.size() - 1));
    text(r_.writeText([&](std::string& out) {
      out.append(subName_).append(": ");
      appendHexBytes(out, bytes(1));
    }));
  }

  void decodeNetworkTraffic() {
    if (!need(8)) return;
    std::string address = ip(2);
    setNumber("socket_id", u8(1));
    setText("ip", address);
    setNumber("port", u16(6));
    setHex("data", 8);
    setNumber("data_len", int64_t(p_.size() - 8));
    text(r_.writeText([&](std::string& out) {
      fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}: Socket={} {}:{} 数据="), subName_, u8(1), address, u16(6));
      appendHexBytes(out, bytes(8));
    }));
  }

  void decodeDebugString() {
    TextRef s = r_.addText(rcuText(bytes(1)));
    set("string", s);
    text(s);
  }

  RCULogRecord& r_;
  const ByteView p_;
  const std::string_view subName_;  // static, or in the caller's LogName
  const TextRef raw_;
  Member members_[kMaxMembers];
  size_t count_ = 0;
  std::string nameKey_;  // "<key>_name" of a state rule
  bool textSet_ = false;
  std::string_view warning_;
};

}  // namespace

RCULogRecord parseRCULog(ByteView frame, int64_t offset) {
  // The scanner hands in whole frames; a shorter input reads as zero header bytes and no payload.
  uint8_t header[kHeaderBytes] = {};
  std::copy_n(frame.begin(), std::min(frame.size(), kHeaderBytes), header);
  const ByteView payload = frame.size() >= rcuLogParser::kMinFrameBytes
                               ? frame.subspan(kHeaderBytes, frame.size() - rcuLogParser::kMinFrameBytes)
                               : ByteView{};

  RCULogRecord r;
  r.SN = header[1];
  r.Type = header[7];
  r.Offset = offset;
  r.Length = int(frame.size());
  r.Valid = true;
  const bool traffic = r.Type == 3 || r.Type == 5 || r.Type == 6;
  r.reserveText(kFixedTextBytes +
                payload.size() * (traffic ? kTextBytesPerTrafficPayloadByte : kTextBytesPerPayloadByte));

  const unsigned date = unsigned(header[5]) << 8 | header[6];
  const unsigned day = date & 0x1F, month = (date >> 5) & 0x1F, year = 2000 + ((date >> 10) & 0x1F);
  const uint32_t millis = le32(header + 8);
  r.setField(RCULogRecord::kTimestamp,
             r.writeText([&](std::string& out) { appendTimestamp(out, year, month, day, millis); }));
  const bool badDate = month < 1 || month > 12 || day == 0 || millis >= kMillisPerDay;

  const uint8_t type = header[7];
  r.setField(RCULogRecord::kTypeName, LogName(logTypeName(type), type).view());
  const bool maskSecret = type == kSystemType && !payload.empty() && payload[0] == kMqttSub;
  const TextRef raw = r.writeText([&](std::string& out) { appendPayloadHex(out, payload, maskSecret); });
  r.setField(RCULogRecord::kRaw, raw);

  std::string_view warning = kEmptyPayloadWarning;
  if (!payload.empty()) {  // an empty payload leaves Sub, SubName, Detail and Text empty
    r.Sub = payload[0];
    LogName subName(type == kOnlineType ? kOnlineSubName : logSubEventName(type, payload[0]), payload[0]);
    r.setField(RCULogRecord::kSubName, subName.view());
    warning = PayloadDecoder(r, payload, subName.view(), raw).decode();
  }
  if (badDate || !warning.empty()) {
    r.setField(RCULogRecord::kWarning, r.writeText([&](std::string& out) {
      if (badDate) out.append(kDateWarning);
      out.append(warning);
    }));
  }
  return r;
}

std::vector<RCULogRecord> rcuLogParser::feed(ByteView data, bool final) {
  std::vector<RCULogRecord> out;
  size_t keep;
  if (pending_.empty()) {
    // Nothing kept: scan the caller's bytes in place and copy only what stays.
    keep = scan(data, final, out);
    pending_.assign(data.begin() + keep, data.end());
  } else {
    pending_.insert(pending_.end(), data.begin(), data.end());
    keep = scan(pending_, final, out);
    pending_.erase(pending_.begin(), pending_.begin() + keep);
  }
  base_ += int64_t(keep);
  if (final) {
    base_ += int64_t(pending_.size());
    pending_.clear();
  }
  return out;
}

std::vector<RCULogRecord> rcuLogParser::missing(uint64_t count) {
  std::vector<RCULogRecord> out = feed({}, true);
  base_ += int64_t(count);
  return out;
}

size_t rcuLogParser::scan(ByteView buf, bool final, std::vector<RCULogRecord>& out) {
  const size_t n = buf.size();
  size_t j = 0;
  while (j < n) {
    const void* mark = std::memchr(buf.data() + j, kStartMark, n - j);
    if (mark == nullptr) return n;
    j = static_cast<const uint8_t*>(mark) - buf.data();
    if (n - j < 4) return j;  // the length is not here yet, even at the end of the stream
    const size_t len = le16(&buf[j + 2]);
    if (len < kMinFrameBytes || len > kMaxFrameBytes) {
      ++j;
      continue;
    }
    if (n - j < len) {
      if (!final) return j;
      ++j;
      continue;
    }
    ByteView frame = buf.subspan(j, len);
    if (frame[len - 1] != kEndMark || uint8_t(std::accumulate(frame.begin(), frame.end(), 0u)) != kFrameSum) {
      ++j;  // a start mark inside a broken frame may begin a good one
      continue;
    }
    RCULogRecord record = parseRCULog(frame, base_ + int64_t(j));
    if (seenSN_ && record.SN != (lastSN_ + 1) % 256) record.Gap = true;
    lastSN_ = uint8_t(record.SN);
    seenSN_ = true;
    out.push_back(std::move(record));
    j += len;
  }
  return j;
}
