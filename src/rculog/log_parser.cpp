#include "rculog/log_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/rcu_text.h"
#include "rculog/log_tables.h"

namespace {

using namespace std::string_view_literals;  // literals appended with their size, not measured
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

// The sum of `bytes` modulo 256, eight at a time: the four 16-bit lanes of `lanes` add up the
// even and the odd bytes of each word, and are cut back to their low byte as they go, so that
// no lane carries into the next.
uint8_t byteSum(ByteView bytes) {
  constexpr uint64_t kLowBytes = 0x00FF'00FF'00FF'00FF;
  uint64_t lanes = 0;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    lanes = (lanes & kLowBytes) + (word & kLowBytes) + (word >> 8 & kLowBytes);
  }
  unsigned sum = unsigned(lanes * 0x0001'0001'0001'0001 >> 48);  // the lanes added up
  for (; i < bytes.size(); ++i) sum += bytes[i];
  return uint8_t(sum);
}

// The texts are formed by hand rather than through a format library: they are formed for
// every record, over a million times per read.

// "00" to "99", for writing two digits at once.
constexpr std::array<char, 200> kTwoDigits = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = char('0' + i / 10);
    t[2 * i + 1] = char('0' + i % 10);
  }
  return t;
}();

// Appends what `write(char* to)` writes (at most `maxBytes`, ending where it returns) to `out`,
// straight into the string: text composed on the stack and then copied would be read back
// with wide loads right after narrow stores, which stalls the processor.
template <typename Write>
void appendWritten(std::string& out, size_t maxBytes, Write&& write) {
  const size_t at = out.size();
  // Returns the size written, not the one handed in: when libstdc++ 12 grows the string it
  // hands over the capacity it allocated instead.
  out.resize_and_overwrite(at + maxBytes, [&](char* text, size_t) { return size_t(write(text + at) - text); });
}

// Writes `value` (below 100) as two decimal digits followed by `separator`.
char* putTwoDigits(char* p, unsigned value, char separator) {
  std::memcpy(p, &kTwoDigits[2 * value], 2);
  p[2] = separator;
  return p + 3;
}

// "%04d-%02d-%02d %02d:%02d:%02d.%03d" of the date and of `millis` modulo one day. The year
// is 2000 to 2031 and the month and day fit five bits.
void appendTimestamp(std::string& out, unsigned year, unsigned month, unsigned day, uint32_t millis) {
  constexpr size_t kTimestampBytes = 23;
  const uint32_t t = millis % kMillisPerDay;
  const unsigned ms = t % 1'000;
  appendWritten(out, kTimestampBytes, [&](char* text) {
    std::memcpy(text, &kTwoDigits[2 * (year / 100)], 2);
    char* p = putTwoDigits(text + 2, year % 100, '-');
    p = putTwoDigits(p, month, '-');
    p = putTwoDigits(p, day, ' ');
    p = putTwoDigits(p, t / 3'600'000, ':');
    p = putTwoDigits(p, t / 60'000 % 60, ':');
    p = putTwoDigits(p, t / 1'000 % 60, '.');
    *p++ = char('0' + ms / 100);
    std::memcpy(p, &kTwoDigits[2 * (ms % 100)], 2);
    return p + 2;
  });
}

// "%d" of `value`.
void appendDecimal(std::string& out, uint32_t value) {
  constexpr size_t kMaxDigits = 10;
  appendWritten(out, kMaxDigits, [&](char* text) { return std::to_chars(text, text + kMaxDigits, value).ptr; });
}

// "%0<digits>X" of `value`, which fits that many digits.
void appendHex(std::string& out, uint32_t value, int digits) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 15];
}

// "0" to "255": the decimal text of each byte value, for addresses.
struct ByteDecimal {
  char digits[3];
  uint8_t size;
};
constexpr std::array<ByteDecimal, 256> kByteDecimals = [] {
  std::array<ByteDecimal, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    uint8_t& n = t[v].size;
    if (v >= 100) t[v].digits[n++] = char('0' + v / 100);
    if (v >= 10) t[v].digits[n++] = char('0' + v / 10 % 10);
    t[v].digits[n++] = char('0' + v % 10);
  }
  return t;
}();

// Four bytes as a dotted-decimal IPv4 address, first byte first.
void appendIp(std::string& out, const uint8_t* p) {
  constexpr size_t kWrittenBytes = 16;  // each byte's three digit places are written, then its dot
  appendWritten(out, kWrittenBytes, [&](char* text) {
    for (int i = 0; i < 4; ++i) {
      const ByteDecimal& d = kByteDecimals[p[i]];
      std::memcpy(text, d.digits, 3);
      text += d.size;
      *text++ = '.';
    }
    return text - 1;  // without the last dot
  });
}

// Appends two asterisks, blank-separated like hex text, for each of `count` hidden bytes.
void appendMasked(std::string& out, size_t count) {
  for (size_t i = 0; i < count; ++i) out.append(i == 0 ? "**"sv : " **"sv);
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

// The place of what was appended to the texts `out` since it held `at` bytes.
TextRef since(const std::string& out, size_t at) { return {uint32_t(at), uint32_t(out.size() - at)}; }

// Decodes a payload by its type and sub-event into the record's detail members and Text, and
// names the warning it finds. Each text is written once: Text is composed first and the
// members that repeat a part of it (or of Raw) refer to that part. Texts are composed from the
// payload, from constants and from the builder's texts by position, never through views of
// them, which move while they grow.
class PayloadDecoder {
 public:
  PayloadDecoder(RCULogRecordBuilder& builder, uint8_t type, ByteView payload, std::string_view subName, TextRef raw)
      : b_(builder), type_(type), p_(payload), subName_(subName), raw_(raw) {}

  // Returns the warning to append to the record's Warning, empty when none.
  std::string_view decode() {
    decodeRule();
    if (b_.detailSize() == 0) raw();  // "raw" is the only member unless the rule set others
    if (!textSet_) b_.setField(RCULogRecord::kText, raw_);
    return warning_;
  }

 private:

  void decodeRule() {
    const uint8_t sub = p_[0];
    if (const LogStateRule* rule = logStateRule(type_, sub)) return decodeState(*rule);
    switch (type_) {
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
  // `count` payload bytes from `i`, or those to the end when count is npos.
  ByteView bytes(size_t i, size_t count = std::string::npos) const { return p_.subspan(i, std::min(count, p_.size() - i)); }

  // Appends the address in the four payload bytes from `i`; returns its place.
  TextRef ip(std::string& out, size_t i) const {
    const size_t at = out.size();
    appendIp(out, &p_[i]);
    return since(out, at);
  }
  // Appends rcuText of `count` payload bytes from `i`; returns its place.
  TextRef gbk(std::string& out, size_t i, size_t count = std::string::npos) const {
    const size_t at = out.size();
    appendRcuText(out, bytes(i, count));
    return since(out, at);
  }
  // The hex text of `count` payload bytes from `i` (to the end when npos): a part of Raw,
  // which holds the same text (never masked in the records that use this).
  TextRef hex(size_t i, size_t count = std::string::npos) const {
    const size_t n = bytes(i, count).size();
    constexpr uint32_t kCharsPerByte = 3;  // two digits and a blank
    return n == 0 ? TextRef{raw_.at, 0} : TextRef{raw_.at + uint32_t(i * kCharsPerByte), uint32_t(n * kCharsPerByte - 1)};
  }
  // Appends the hex text of the payload bytes from `i` to the end, copied from Raw.
  void appendDataHex(std::string& out, size_t i) const {
    const TextRef data = hex(i);
    out.append(out, data.at, data.size);  // by position: the texts may move
  }

  // Members are added in name order (RCULogRecordBuilder::appendDetail checks it).
  void member(std::string_view name, int64_t number) { b_.appendDetail(name, number); }
  void member(std::string_view name, TextRef text) { b_.appendDetail(name, text); }
  void raw() { member("raw", raw_); }

  // Sets Text to what `write(std::string& out)` appends to the texts.
  template <typename Write>
  void text(Write&& write) {
    b_.setField(RCULogRecord::kText, b_.writeText(write));
    textSet_ = true;
  }

  void decodeState(const LogStateRule& rule) {
    if (!need(2)) return;
    LogName name(logValueName(rule.table, p_[1]), p_[1]);
    TextRef nameText;
    text([&](std::string& out) {
      out.append(subName_).append(": "sv);
      const size_t at = out.size();
      out.append(name.view());
      nameText = since(out, at);
    });
    raw();
    member(rule.key, u8(1));
    member(rule.nameKey, nameText);
  }

  void decodeLauncher(uint8_t sub) {
    if (sub == 3) {
      if (!need(7)) return;
      text([&](std::string& out) {
        out.append("写入 Flash: 地址=0x"sv);
        appendHex(out, u32(1), 8);
        out.append(", 长度="sv);
        appendDecimal(out, u16(5));
      });
      member("addr", u32(1));
      member("len", u16(5));
      raw();
    } else if (sub == 4) {
      text([](std::string& out) { out.append("恢复出厂设置"sv); });
    }
  }

  void decodeSystem(uint8_t sub) {
    switch (sub) {
      case 2:
        if (!need(7)) return;
        text([&](std::string& out) {
          out.append("设备链表错误: 类型="sv);
          appendHex(out, u8(1), 2);
          out.append(" 地址="sv);
          appendHex(out, u8(2), 2);
          out.append(" 存储地址="sv);
          appendHex(out, u32(3), 8);
        });
        member("addr", u8(2));
        member("dev", u8(1));
        member("info_addr", u32(3));
        raw();
        return;
      case 3:
        if (!need(3)) return;
        text([&](std::string& out) {
          out.append(LogName(logValueName(kUpgradeWays, p_[1]), p_[1]).view()).append(": "sv);
          out.append(LogName(logValueName(kUpgradeStates, p_[2]), p_[2]).view());
        });
        member("api_way", u8(1));
        raw();
        member("state", u8(2));
        return;
      case 4: {
        if (!need(23)) return;
        TextRef address, cloud, tftp, mqtt;
        text([&](std::string& out) {
          out.append("网络初始化: IP="sv);
          address = ip(out, 1);
          out.append(" 云端="sv);
          cloud = ip(out, 11);
          out.append(" TFTP="sv);
          tftp = ip(out, 15);
          out.append(" MQTT="sv);
          mqtt = ip(out, 19);
        });
        member("dns_ip1", cloud);
        member("dns_ip2", tftp);
        member("dns_ip3", mqtt);
        member("ip", address);
        member("mac", hex(5, 6));
        raw();
        return;
      }
      case kMqttSub: {
        if (!need(241)) return;
        TextRef productKey, devName;
        text([&](std::string& out) {
          out.append("MQTT参数: PK="sv);
          productKey = gbk(out, 1, 12);
          out.append(" DevName="sv);
          devName = gbk(out, 13, 65);
        });
        member("devname", devName);
        member("devsecret", b_.writeText([](std::string& out) { appendMasked(out, kSecretBytes); }));
        member("productkey", productKey);
        member("publish", b_.writeText([&](std::string& out) { appendRcuText(out, bytes(111, 65)); }));
        raw();
        member("sublish", b_.writeText([&](std::string& out) { appendRcuText(out, bytes(176, 65)); }));
        return;
      }
      case 7: {
        if (!need(20)) return;
        TextRef address, gateway, mask, dns;
        text([&](std::string& out) {
          out.append("网络默认参数: IP="sv);
          address = ip(out, 1);
          out.append(" 网关="sv);
          gateway = ip(out, 5);
          out.append(" 掩码="sv);
          mask = ip(out, 9);
          out.append(" DNS="sv);
          dns = ip(out, 13);
        });
        member("argc_flag", u8(17));
        member("dhcp_flag", u8(18));
        member("dns", dns);
        member("gateway", gateway);
        member("ip", address);
        member("mask", mask);
        raw();
        member("server_flag", u8(19));
        return;
      }
    }
  }

  void decodeDeviceTraffic(uint8_t sub) {
    if (sub >= 1 && sub <= 3) {
      if (!need(6)) return;
      text([&](std::string& out) {
        out.append(subName_).append(": 端口="sv);
        appendDecimal(out, u8(1));
        out.append(" 波特率="sv);
        appendDecimal(out, u32(2));
        out.append(" 数据="sv);
        appendDataHex(out, 6);
      });
      member("baud", u32(2));
      member("data", hex(6));
      member("port", u8(1));
      raw();
    } else if (sub == 4) {
      if (!need(7)) return;
      text([&](std::string& out) {
        out.append("波特率调整: 类型="sv);
        appendHex(out, u8(1), 2);
        out.append(" 地址="sv);
        appendHex(out, u8(2), 2);
        out.append(" 波特率="sv);
        appendDecimal(out, u32(3));
      });
      member("baud", u32(3));
      member("dev_addr", u8(2));
      member("dev_type", u8(1));
      const bool counts = p_.size() > 10;  // the adjustment's way and counters follow
      if (counts) {
        member("fail_num", u8(8));
        member("num", u8(10));
      }
      raw();
      if (counts) {
        member("sum", u8(9));
        member("way", b_.addText(LogName(logValueName(kBaudAdjustWays, p_[7]), p_[7]).view()));
      }
    }
  }

  void decodeOnlineState() {
    if (!need(3)) return;
    text([&](std::string& out) {
      out.append("类型="sv);
      appendHex(out, u8(0), 2);
      out.append(" 地址="sv);
      appendHex(out, u8(1), 2);
      out += ' ';
      out.append(LogName(logValueName(kOnlineStates, p_[2]), p_[2]).view());
    });
    member("addr", u8(1));
    member("dev", u8(0));
    raw();
    member("state", u8(2));
  }

  void decodeGlobalParameters() {
    text([&](std::string& out) {
      out.append(subName_).append(": "sv);
      appendDataHex(out, 1);
    });
    member("data", hex(1));
    member("data_len", int64_t(p_.size() - 1));
    raw();
  }

  void decodeNetworkTraffic() {
    if (!need(8)) return;
    TextRef address;
    text([&](std::string& out) {
      out.append(subName_).append(": Socket="sv);
      appendDecimal(out, u8(1));
      out += ' ';
      address = ip(out, 2);
      out += ':';
      appendDecimal(out, u16(6));
      out.append(" 数据="sv);
      appendDataHex(out, 8);
    });
    member("data", hex(8));
    member("data_len", int64_t(p_.size() - 8));
    member("ip", address);
    member("port", u16(6));
    raw();
    member("socket_id", u8(1));
  }

  void decodeDebugString() {
    TextRef s;
    text([&](std::string& out) { s = gbk(out, 1); });
    raw();
    member("string", s);
  }

  RCULogRecordBuilder& b_;
  const uint8_t type_;
  const ByteView p_;
  const std::string_view subName_;  // static, or in the caller's LogName
  const TextRef raw_;
  bool textSet_ = false;
  std::string_view warning_;
};

// Sets `field` to `name`; a name the tables know is referred to rather than copied.
void setName(RCULogRecordBuilder& b, RCULogRecord::Field field, std::string_view known, const LogName& name) {
  if (known.empty()) return b.setField(field, name.view());
  b.setFixedField(field, known);
}


// Builds the texts and detail members of a frame's record in `b` and returns the record's
// numbers, for parseRCULog and the scanner (which take the record).
LogRecordNumbers decodeFrame(RCULogRecordBuilder& b, ByteView frame, int64_t offset) {
  // The scanner hands in whole frames; a shorter input reads as zero header bytes and no payload.
  uint8_t header[kHeaderBytes] = {};
  std::copy_n(frame.begin(), std::min(frame.size(), kHeaderBytes), header);
  const ByteView payload = frame.size() >= rcuLogParser::kMinFrameBytes
                               ? frame.subspan(kHeaderBytes, frame.size() - rcuLogParser::kMinFrameBytes)
                               : ByteView{};

  LogRecordNumbers r;
  r.SN = header[1];
  r.Type = header[7];
  r.Offset = offset;
  r.Length = int(frame.size());
  r.Valid = true;

  const unsigned date = unsigned(header[5]) << 8 | header[6];
  const unsigned day = date & 0x1F, month = (date >> 5) & 0x1F, year = 2000 + ((date >> 10) & 0x1F);
  const uint32_t millis = le32(header + 8);
  b.setField(RCULogRecord::kTimestamp,
             b.writeText([&](std::string& out) { appendTimestamp(out, year, month, day, millis); }));
  const bool badDate = month < 1 || month > 12 || day == 0 || millis >= kMillisPerDay;

  const uint8_t type = header[7];
  const std::string_view knownType = logTypeName(type);
  setName(b, RCULogRecord::kTypeName, knownType, LogName(knownType, type));
  const bool maskSecret = type == kSystemType && !payload.empty() && payload[0] == kMqttSub;
  const TextRef raw = b.writeText([&](std::string& out) { appendPayloadHex(out, payload, maskSecret); });
  b.setField(RCULogRecord::kRaw, raw);

  std::string_view warning = kEmptyPayloadWarning;
  if (!payload.empty()) {  // an empty payload leaves Sub, SubName, Detail and Text empty
    r.Sub = payload[0];
    const std::string_view knownSub = type == kOnlineType ? kOnlineSubName : logSubEventName(type, payload[0]);
    const LogName subName(knownSub, payload[0]);
    setName(b, RCULogRecord::kSubName, knownSub, subName);
    warning = PayloadDecoder(b, type, payload, subName.view(), raw).decode();
  }
  if (badDate || !warning.empty()) {
    b.setField(RCULogRecord::kWarning, b.writeText([&](std::string& out) {
      if (badDate) out.append(kDateWarning);
      out.append(warning);
    }));
  }
  return r;
}

}  // namespace

RCULogRecord parseRCULog(ByteView frame, int64_t offset) {
  thread_local RCULogRecordBuilder builder;  // its buffers have grown to fit any record
  return builder.take(decodeFrame(builder, frame, offset));
}

RCULogRecord decodeLogFrame(ByteView fed, const LogFrame& frame) {
  RCULogRecord r = parseRCULog(fed.subspan(frame.At, frame.Length), frame.Offset);
  r.Gap = frame.Gap;
  return r;
}

template <typename Take>
void rcuLogParser::consume(ByteView data, bool final, Take&& take) {
  size_t keep;
  if (pending_.empty()) {
    // Nothing kept: scan the caller's bytes in place and copy only what stays.
    keep = scan(data, final, take);
    pending_.assign(data.begin() + keep, data.end());
  } else {
    pending_.insert(pending_.end(), data.begin(), data.end());
    keep = scan(pending_, final, take);
    pending_.erase(pending_.begin(), pending_.begin() + keep);
  }
  base_ += int64_t(keep);
  fedBase_ += keep;
  if (final) {
    base_ += int64_t(pending_.size());
    fedBase_ += pending_.size();
    pending_.clear();
  }
}

template <typename Take>
size_t rcuLogParser::scan(ByteView buf, bool final, Take& take) {
  frames_.clear();
  const size_t keep = findFrames(buf, final);
  for (const FramePlace& f : frames_) {
    const ByteView bytes = buf.subspan(f.at, f.length);
    const uint8_t sn = bytes[1];
    const LogFrame frame{base_ + int64_t(f.at), uint32_t(fedBase_ + f.at), uint16_t(f.length),
                         seenSN_ && sn != uint8_t(lastSN_ + 1)};
    lastSN_ = sn;
    seenSN_ = true;
    take(frame, bytes);
  }
  return keep;
}

std::vector<RCULogRecord> rcuLogParser::feed(ByteView data, bool final) {
  std::vector<RCULogRecord> out;
  consume(data, final, [&](const LogFrame& f, ByteView bytes) {
    LogRecordNumbers numbers = decodeFrame(builder_, bytes, f.Offset);
    numbers.Gap = f.Gap;
    builder_.takeInto(out, numbers);
  });
  return out;
}

std::vector<RCULogRecord> rcuLogParser::missing(uint64_t count) {
  std::vector<RCULogRecord> out = feed({}, true);
  base_ += int64_t(count);
  return out;
}

void rcuLogParser::feedFrames(ByteView data, bool final, std::vector<LogFrame>& out) {
  consume(data, final, [&](const LogFrame& f, ByteView) { out.push_back(f); });
}

void rcuLogParser::missingFrames(uint64_t count, std::vector<LogFrame>& out) {
  feedFrames({}, true, out);
  base_ += int64_t(count);
}

size_t rcuLogParser::findFrames(ByteView buf, bool final) {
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
    if (frame[len - 1] != kEndMark || byteSum(frame) != kFrameSum) {
      ++j;  // a start mark inside a broken frame may begin a good one
      continue;
    }
    frames_.push_back({j, len});
    j += len;
  }
  return j;
}
