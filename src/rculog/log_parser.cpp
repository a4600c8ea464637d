#include "rculog/log_parser.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>

#include <fmt/printf.h>

#include "rculog/log_tables.h"
#include "rculog/rcu_text.h"

namespace {

constexpr size_t kHeaderBytes = 12;  // frame bytes before the payload
constexpr uint32_t kMillisPerDay = 86'400'000;
constexpr uint8_t kFrameSum = 0xFF;  // all bytes of a frame add up to this, modulo 256

// The device secret of an MQTT parameters record: payload bytes 78 to 110.
constexpr uint8_t kSystemType = 2;
constexpr uint8_t kMqttSub = 5;
constexpr size_t kSecretFirst = 78;
constexpr size_t kSecretBytes = 33;

constexpr char kDateWarning[] = "日期或时间字段异常";
constexpr char kEmptyPayloadWarning[] = " 空载荷";
constexpr char kShortPayloadWarning[] = " 载荷长度不足";
constexpr char kUnknownTypeWarning[] = " 未知日志类型";

// Writes `value` as `width` decimal digits, zero-padded, and returns the end.
char* putDigits(char* p, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) p[i] = char('0' + value % 10);
  return p + width;
}

// "%04d-%02d-%02d %02d:%02d:%02d.%03d" of the date and of `millis` modulo one day.
std::string timestampText(unsigned year, unsigned month, unsigned day, uint32_t millis) {
  uint32_t t = millis % kMillisPerDay;
  char buf[23];
  char* p = putDigits(buf, year, 4);
  *p++ = '-';
  p = putDigits(p, month, 2);
  *p++ = '-';
  p = putDigits(p, day, 2);
  *p++ = ' ';
  p = putDigits(p, t / 3'600'000, 2);
  *p++ = ':';
  p = putDigits(p, t / 60'000 % 60, 2);
  *p++ = ':';
  p = putDigits(p, t / 1'000 % 60, 2);
  *p++ = '.';
  p = putDigits(p, t % 1'000, 3);
  return std::string(buf, p);
}

// Writes two asterisks over the digits of bytes [first, first + count) of hex text `hex`, as
// far as the text reaches.
void maskHex(std::string& hex, size_t first, size_t count) {
  for (size_t i = first; i < first + count && i * 3 + 1 < hex.size(); ++i) hex[i * 3] = hex[i * 3 + 1] = '*';
}

// Decodes a payload by its type and sub-event into the record's Detail, Text and Warning.
class PayloadDecoder {
 public:
  PayloadDecoder(RCULogRecord& record, ByteView payload) : r_(record), p_(payload) {}

  void decode() {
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
      default: r_.Warning += kUnknownTypeWarning;
    }
  }

 private:
  // False, with a warning, when the payload is shorter than `bytes`.
  bool need(size_t bytes) {
    if (p_.size() >= bytes) return true;
    r_.Warning += kShortPayloadWarning;
    return false;
  }

  unsigned u8(size_t i) const { return p_[i]; }
  uint16_t u16(size_t i) const { return le16(&p_[i]); }
  uint32_t u32(size_t i) const { return le32(&p_[i]); }
  // Four bytes as a dotted-decimal IPv4 address, first byte first.
  std::string ip(size_t i) const {
    return fmt::format("{}.{}.{}.{}", unsigned(p_[i]), unsigned(p_[i + 1]), unsigned(p_[i + 2]), unsigned(p_[i + 3]));
  }
  // Hex text of `count` bytes from `i` (to the end when count is npos).
  std::string hex(size_t i, size_t count = std::string::npos) const { return hexBytes(bytes(i, count)); }
  // The text rule of a fixed-width field of `count` bytes from `i` (to the end when npos).
  std::string text(size_t i, size_t count = std::string::npos) const { return rcuText(bytes(i, count)); }
  ByteView bytes(size_t i, size_t count) const { return p_.subspan(i, std::min(count, p_.size() - i)); }

  template <typename T>
  void set(const char* key, T&& value) {
    r_.Detail[key] = std::forward<T>(value);
  }

  void decodeState(const LogStateRule& rule) {
    if (!need(2)) return;
    std::string name = logValueName(rule.table, u8(1));
    std::string key(rule.key);
    r_.Detail[key] = u8(1);
    r_.Detail[key + "_name"] = name;
    r_.Text = r_.SubName + ": " + name;
  }

  void decodeLauncher(uint8_t sub) {
    if (sub == 3) {
      if (!need(7)) return;
      set("addr", u32(1));
      set("len", u16(5));
      r_.Text = fmt::sprintf("写入 Flash: 地址=0x%08X, 长度=%d", u32(1), u16(5));
    } else if (sub == 4) {
      r_.Text = "恢复出厂设置";
    }
  }

  void decodeSystem(uint8_t sub) {
    switch (sub) {
      case 2:
        if (!need(7)) return;
        set("dev", u8(1));
        set("addr", u8(2));
        set("info_addr", u32(3));
        r_.Text = fmt::sprintf("设备链表错误: 类型=%02X 地址=%02X 存储地址=%08X", u8(1), u8(2), u32(3));
        return;
      case 3:
        if (!need(3)) return;
        set("api_way", u8(1));
        set("state", u8(2));
        r_.Text = logValueName(kUpgradeWays, u8(1)) + ": " + logValueName(kUpgradeStates, u8(2));
        return;
      case 4: {
        if (!need(23)) return;
        std::string address = ip(1), cloud = ip(11), tftp = ip(15), mqtt = ip(19);
        set("ip", address);
        set("mac", hex(5, 6));
        set("dns_ip1", cloud);
        set("dns_ip2", tftp);
        set("dns_ip3", mqtt);
        r_.Text = "网络初始化: IP=" + address + " 云端=" + cloud + " TFTP=" + tftp + " MQTT=" + mqtt;
        return;
      }
      case kMqttSub: {
        if (!need(241)) return;
        std::string productKey = text(1, 12), devName = text(13, 65);
        std::string secret(kSecretBytes * 3 - 1, ' ');
        maskHex(secret, 0, kSecretBytes);
        set("productkey", productKey);
        set("devname", devName);
        set("devsecret", std::move(secret));
        set("publish", text(111, 65));
        set("sublish", text(176, 65));
        r_.Text = "MQTT参数: PK=" + productKey + " DevName=" + devName;
        return;
      }
      case 7: {
        if (!need(20)) return;
        std::string address = ip(1), gateway = ip(5), mask = ip(9), dns = ip(13);
        set("ip", address);
        set("gateway", gateway);
        set("mask", mask);
        set("dns", dns);
        set("argc_flag", u8(17));
        set("dhcp_flag", u8(18));
        set("server_flag", u8(19));
        r_.Text = "网络默认参数: IP=" + address + " 网关=" + gateway + " 掩码=" + mask + " DNS=" + dns;
        return;
      }
    }
  }

  void decodeDeviceTraffic(uint8_t sub) {
    if (sub >= 1 && sub <= 3) {
      if (!need(6)) return;
      std::string data = hex(6);
      set("port", u8(1));
      set("baud", u32(2));
      set("data", data);
      r_.Text = fmt::sprintf("%s: 端口=%d 波特率=%d 数据=%s", r_.SubName, u8(1), int64_t(u32(2)), data);
    } else if (sub == 4) {
      if (!need(7)) return;
      set("dev_type", u8(1));
      set("dev_addr", u8(2));
      set("baud", u32(3));
      if (p_.size() > 10) {
        set("way", logValueName(kBaudAdjustWays, u8(7)));
        set("fail_num", u8(8));
        set("sum", u8(9));
        set("num", u8(10));
      }
      r_.Text = fmt::sprintf("波特率调整: 类型=%02X 地址=%02X 波特率=%d", u8(1), u8(2), int64_t(u32(3)));
    }
  }

  void decodeOnlineState() {
    r_.SubName = "设备在线状态";
    if (!need(3)) return;
    set("dev", u8(0));
    set("addr", u8(1));
    set("state", u8(2));
    r_.Text = fmt::sprintf("类型=%02X 地址=%02X %s", u8(0), u8(1), logValueName(kOnlineStates, u8(2)));
  }

  void decodeGlobalParameters() {
    std::string data = hex(1);
    set("data", data);
    set("data_len", p_.size() - 1);
    r_.Text = r_.SubName + ": " + data;
  }

  void decodeNetworkTraffic() {
    if (!need(8)) return;
    std::string address = ip(2), data = hex(8);
    set("socket_id", u8(1));
    set("ip", address);
    set("port", u16(6));
    set("data", data);
    set("data_len", p_.size() - 8);
    r_.Text = fmt::sprintf("%s: Socket=%d %s:%d 数据=%s", r_.SubName, u8(1), address, u16(6), data);
  }

  void decodeDebugString() {
    std::string s = text(1);
    set("string", s);
    r_.Text = std::move(s);
  }

  RCULogRecord& r_;
  ByteView p_;
};

}  // namespace

RCULogRecord parseRCULog(ByteView frame, int64_t offset) {
  // The scanner hands in whole frames; a shorter input reads as zero header bytes and no payload.
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, frame.data(), std::min(frame.size(), kHeaderBytes));
  ByteView payload = frame.size() >= rcuLogParser::kMinFrameBytes
                         ? frame.subspan(kHeaderBytes, frame.size() - rcuLogParser::kMinFrameBytes)
                         : ByteView{};

  RCULogRecord r;
  r.SN = header[1];
  r.Type = header[7];
  r.Offset = offset;
  r.Length = int(frame.size());
  r.Valid = true;

  const unsigned date = unsigned(header[5]) << 8 | header[6];
  const unsigned day = date & 0x1F, month = (date >> 5) & 0x1F, year = 2000 + ((date >> 10) & 0x1F);
  const uint32_t millis = le32(header + 8);
  r.Timestamp = timestampText(year, month, day, millis);
  if (month < 1 || month > 12 || day == 0 || millis >= kMillisPerDay) r.Warning = kDateWarning;

  r.Raw = hexBytes(payload);
  if (r.Type == kSystemType && !payload.empty() && payload[0] == kMqttSub) maskHex(r.Raw, kSecretFirst, kSecretBytes);
  r.TypeName = logTypeName(uint8_t(r.Type));
  r.Text = r.Raw;
  if (payload.empty()) {
    r.Warning += kEmptyPayloadWarning;
    return r;
  }
  r.Sub = payload[0];
  r.SubName = logSubEventName(uint8_t(r.Type), uint8_t(r.Sub));
  r.Detail["raw"] = r.Raw;
  PayloadDecoder(r, payload).decode();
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
