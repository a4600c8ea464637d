/*
 * Holds the register layout as one constant table and answers lookups on it. Everything handed out
 * is a reference to the table or a pointer into it, so two lookups of one ID give the same address
 * and callers may compare fields by pointer. The JSON functions carry table rows and edits to and
 * from the page. Selection by ID goes through the same lookup, while selection by group walks the
 * rows in order.
 */
#include "serialhost/register_fields.h"

#include <algorithm>

namespace {

// These names only make the trailing columns of the table readable. A row that leaves them out
// gets false from the struct's defaults; a protected but writable row must spell out `false`
// before P, because the values are positional.
constexpr bool RO = true;  // ReadOnly
constexpr bool P = true;   // Protected

// ID, Group, Name, Format, Hint, Offset, Width, ReadOnly, Protected.
const std::vector<SerialRegisterField> kFieldTable = {
    {"ip", "网络", "主机 IP 配置值", "ip", "", 0x0000, 4},
    {"port", "网络", "网络通信端口", "port", "", 0x0004, 4},
    {"mask", "网络", "子网掩码", "ip", "", 0x0008, 4},
    {"gateway", "网络", "网关", "ip", "", 0x000C, 4},
    {"dns", "网络", "DNS 服务器", "ip", "", 0x0010, 4},
    {"mac", "网络", "MAC 地址", "mac", "", 0x0014, 4},
    {"serverIP", "网络", "服务器 IP", "ip", "", 0x0018, 4},
    {"serverPort", "网络", "服务器端口", "port", "", 0x001C, 4},
    {"dhcp", "网络", "DHCP 设置值", "uint", "2 关闭，其他值启用", 0x0030, 1},
    {"useConfiguredIP", "网络", "采用设置的 IP", "uint", "1 使用设置值，0 使用主机默认值", 0x0031, 1},
    {"localServer", "网络", "服务器选择", "uint", "1 本地，0 云端", 0x0032, 1},
    {"offlineTime", "网络", "离线判定时间（ms）", "uint", "", 0x0034, 4},
    {"serverDomainLength", "网络", "服务器域名长度", "uint", "", 0x005C, 4, RO},
    {"serverDomain", "网络", "VXA 服务器域名", "domain", "", 0x0060, 64},
    {"udpPeriod", "网络", "UDP 上报周期（ms）", "uint", "", 0x00A0, 4},
    {"project", "房间与版本", "项目编码", "hex", "", 0x0038, 4},
    {"firmware", "房间与版本", "固件版本", "version", "", 0x003C, 4, RO},
    {"configuration", "房间与版本", "配置版本", "version", "", 0x0040, 4, RO},
    {"room", "房间与版本", "房号 ID", "uint", "", 0x0044, 4},
    {"roomType", "房间与版本", "房型 ID", "uint", "", 0x0048, 4},
    {"rent", "房间与版本", "出租状态", "hex", "", 0x004C, 4},
    {"season", "房间与版本", "季节状态", "hex", "", 0x0050, 4},
    {"roomNumberNote", "房间与版本", "房号备注", "text", "", 0x0100, 16},
    {"roomTypeNote", "房间与版本", "房型备注", "text", "", 0x0110, 16},
    {"roomNote", "房间与版本", "房间备注", "text", "", 0x0120, 96},
    {"deviceUUID", "系统与授权", "设备 UUID", "uuid",
     "按设备原始字节顺序显示 16 位十六进制，与 MQTT 注册 UUID 一致", 0x024C, 8, RO},
    {"tftpStatus", "TFTP 日志", "TFTP 日志标记", "hex", "", 0x0054, 4},
    {"tftpDuration", "TFTP 日志", "TFTP 日志上报持续时间", "uint", "", 0x0058, 4},
    {"tftpPort", "TFTP 日志", "TFTP 日志传输端口", "port", "", 0x0180, 2},
    {"tftpTime", "TFTP 日志", "TFTP 日志上传时间", "uint", "", 0x0182, 2},
    {"tftpDomainLength", "TFTP 日志", "TFTP 域名长度", "uint", "", 0x0184, 1, RO},
    {"tftpDomain", "TFTP 日志", "TFTP 日志服务器域名", "domain", "", 0x0185, 64},
    {"mqttPort", "MQTT", "Broker 端口", "port", "", 0x01C8, 2},
    {"mqttPeriod", "MQTT", "上报周期（秒）", "uint", "", 0x01CA, 2},
    {"mqttID", "MQTT", "Device ID", "hex", "32 位十六进制，不能为 0，如 0000B7E8", 0x01CC, 4},
    {"mqttMode", "MQTT", "地址模式", "mqtt-mode", "1 域名，2 IPv4，3 域名优先", 0x01D0, 1},
    {"mqttDomainLength", "MQTT", "Broker 域名长度", "uint", "", 0x01D1, 1, RO},
    {"mqttIP", "MQTT", "Broker IPv4", "ip", "", 0x01D4, 4},
    {"mqttDomain", "MQTT", "Broker 域名", "domain", "", 0x01D8, 64},
    {"mqttKey", "MQTT", "AES-128 密钥", "key", "读取后默认隐藏，可勾选显示", 0x0218, 16, false, P},
    {"mqttPassword", "MQTT", "MQTT 登录密码", "password", "读取后默认隐藏，可勾选显示", 0x0228, 32, false, P},
};

}  // namespace

void to_json(Json& j, const SerialRegisterField& f) {
  j = Json{{"ID", f.ID},         {"Group", f.Group},   {"Name", f.Name},
           {"Format", f.Format}, {"Hint", f.Hint},     {"Offset", f.Offset},
           {"Width", f.Width},   {"ReadOnly", f.ReadOnly}, {"Protected", f.Protected}};
}

void to_json(Json& j, const SerialRegisterEdit& e) { j = Json{{"ID", e.ID}, {"Value", e.Value}}; }

void from_json(const Json& j, SerialRegisterEdit& e) {
  // Raises the JSON library's own exception type, so a caller that catches Json::exception handles
  // a wrong shape and a wrong member type alike.
  if (!j.is_object()) throw Json::type_error::create(302, "寄存器字段修改必须是对象", &j);
  // Clears what the object held before, so a member absent from the JSON ends up as an empty
  // string rather than an old value.
  e = {};
  readMember(j, "ID", e.ID);
  readMember(j, "Value", e.Value);
}

const std::vector<SerialRegisterField>& serialRegisterFieldTable() { return kFieldTable; }

const SerialRegisterField* findRegisterField(std::string_view id) {
  // A linear scan with exact, case-sensitive comparison: "ip" is found, "IP" is not.
  auto it = std::find_if(kFieldTable.begin(), kFieldTable.end(),
                         [&](const SerialRegisterField& f) { return f.ID == id; });
  return it == kFieldTable.end() ? nullptr : &*it;
}

const SerialRegisterField* domainLengthField(const SerialRegisterField& field) {
  if (!field.isDomain()) return nullptr;
  // Relies on the naming rule between rows: "tftpDomain" leads to "tftpDomainLength". A new domain
  // row needs a matching length row, or this returns nullptr and no length is written with the
  // domain.
  return findRegisterField(field.ID + "Length");
}

Result<std::vector<const SerialRegisterField*>> serialRegisterSelection(
    std::string_view group, const std::vector<std::string>& ids) {
  std::vector<const SerialRegisterField*> selected;
  if (!ids.empty()) {
    for (const std::string& id : ids) {
      const SerialRegisterField* field = findRegisterField(id);
      bool repeated = std::find(selected.begin(), selected.end(), field) != selected.end();
      // The order of the tests matters: an unknown ID stops at the null test before `field->Group`
      // is read. Null never enters `selected`, so an unknown ID is not mistaken for a repeat.
      if (field == nullptr || repeated || (!group.empty() && field->Group != group)) {
        return fail(errorf("寄存器字段无效或重复：%s", id));
      }
      selected.push_back(field);
    }
    return selected;
  }
  for (const SerialRegisterField& field : kFieldTable) {
    if (group.empty() || field.Group == group) selected.push_back(&field);
  }
  // Only a non-empty group can get here, since an empty one selects every row of a table that is
  // not empty.
  if (selected.empty()) return fail("未知寄存器分组");
  return selected;
}
