/*
 * Pins the field table and the functions that read it. The first tests walk all rows for
 * structural rules and compare a few rows in full as JSON; the others cover the credential range,
 * the reading of edits and the selection of fields. Messages and IDs are compared literally, so
 * changing a row's ID, group or order, or the wording of an error, shows up here.
 */
#include "serialhost/register_fields.h"

#include <set>

#include <gtest/gtest.h>

namespace {

// Reduces the pointers to IDs, so that a failed comparison prints names instead of addresses.
std::vector<std::string> idsOf(const std::vector<const SerialRegisterField*>& fields) {
  std::vector<std::string> ids;
  for (const SerialRegisterField* f : fields) ids.push_back(f->ID);
  return ids;
}

}  // namespace

TEST(RegisterFieldTable, ShapeAndRules) {
  const auto& table = serialRegisterFieldTable();
  // Adding or removing a row means changing this count and the one in the JSON test below.
  ASSERT_EQ(table.size(), 41u);
  EXPECT_EQ(table.front().ID, "ip");
  EXPECT_EQ(table.back().ID, "mqttPassword");

  std::set<std::string> ids;
  std::vector<std::string> groups;
  for (const SerialRegisterField& f : table) {
    // insert() reports false in `second` when the ID is already in the set.
    EXPECT_TRUE(ids.insert(f.ID).second) << "duplicate " << f.ID;
    // Keeps groups in order of first appearance; a std::set would sort them and hide a change in
    // the order the table gives.
    if (std::find(groups.begin(), groups.end(), f.Group) == groups.end()) groups.push_back(f.Group);
    // Offset plus width is one past the field's last byte, so a field may end exactly at 0x1000.
    EXPECT_LE(f.Offset + f.Width, 0x1000u) << f.ID;
    // Credentials are exactly the fields in the credential area.
    bool inCredentials = f.Offset >= kCredentialAreaBegin && f.Offset + f.Width <= kCredentialAreaEnd;
    // Tests both directions: a protected field outside the area fails, and so does an unprotected
    // one inside it. The two rows fill the area without a gap: 0x0218 + 16 is 0x0228, and 0x0228 +
    // 32 is 0x0248.
    EXPECT_EQ(f.Protected, inCredentials) << f.ID;
    if (f.isDomain()) {
      const SerialRegisterField* length = domainLengthField(f);
      // ASSERT rather than EXPECT, because the next lines dereference `length`.
      ASSERT_NE(length, nullptr) << f.ID;
      EXPECT_EQ(length->ID, f.ID + "Length");
      EXPECT_TRUE(length->ReadOnly);
      EXPECT_FALSE(f.ReadOnly);
    } else {
      EXPECT_EQ(domainLengthField(f), nullptr);
    }
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"网络", "房间与版本", "系统与授权", "TFTP 日志", "MQTT"}));
}

TEST(RegisterFieldTable, RowsAsThePageSeesThem) {
  struct Case {
    const char* id;
    Json want;
  } cases[] = {
      {"serverDomain", {{"ID", "serverDomain"}, {"Group", "网络"}, {"Name", "VXA 服务器域名"}, {"Format", "domain"},
                        {"Hint", ""}, {"Offset", 0x60}, {"Width", 64}, {"ReadOnly", false}, {"Protected", false}}},
      {"deviceUUID", {{"ID", "deviceUUID"}, {"Group", "系统与授权"}, {"Name", "设备 UUID"}, {"Format", "uuid"},
                      {"Hint", "按设备原始字节顺序显示 16 位十六进制，与 MQTT 注册 UUID 一致"},
                      {"Offset", 0x24C}, {"Width", 8}, {"ReadOnly", true}, {"Protected", false}}},
      {"mqttID", {{"ID", "mqttID"}, {"Group", "MQTT"}, {"Name", "Device ID"}, {"Format", "hex"},
                  {"Hint", "32 位十六进制，不能为 0，如 0000B7E8"}, {"Offset", 0x1CC}, {"Width", 4},
                  {"ReadOnly", false}, {"Protected", false}}},
      {"mqttPassword", {{"ID", "mqttPassword"}, {"Group", "MQTT"}, {"Name", "MQTT 登录密码"}, {"Format", "password"},
                        {"Hint", "读取后默认隐藏，可勾选显示"}, {"Offset", 0x228}, {"Width", 32},
                        {"ReadOnly", false}, {"Protected", true}}},
      {"tftpDomainLength", {{"ID", "tftpDomainLength"}, {"Group", "TFTP 日志"}, {"Name", "TFTP 域名长度"},
                            {"Format", "uint"}, {"Hint", ""}, {"Offset", 0x184}, {"Width", 1},
                            {"ReadOnly", true}, {"Protected", false}}},
  };
  for (const Case& c : cases) {
    const SerialRegisterField* f = findRegisterField(c.id);
    ASSERT_NE(f, nullptr) << c.id;
    // Compares the whole object, so a missing, extra or renamed member fails as well as a wrong
    // value.
    EXPECT_EQ(Json(*f), c.want) << c.id;
  }
  EXPECT_EQ(findRegisterField("IP"), nullptr) << "IDs are exact";
  EXPECT_EQ(Json(serialRegisterFieldTable()).size(), 41u);
}

// Probes both edges with unaligned offsets. A word at 0x0214 ends at 0x0218, just before the area,
// while one at 0x0215 covers byte 0x0218. At the far end 0x0247 is the last credential byte and
// 0x0248 lies outside.
TEST(RegisterFieldTable, CredentialWords) {
  struct Case {
    uint32_t offset;
    bool touches;
  } cases[] = {{0x0214, false}, {0x0215, true}, {0x0218, true}, {0x0244, true}, {0x0247, true}, {0x0248, false}};
  for (const Case& c : cases) EXPECT_EQ(touchesCredentialArea(c.offset), c.touches) << std::hex << c.offset;
}

// The first edit uses lower-case member names and the second leaves out its value, which reads as
// "". Writing gives the capitalised names again. A number in place of the text "801" is refused,
// not converted.
TEST(SerialRegisterEdit, JsonMembersMatchWithoutCase) {
  auto edits = Json::parse(R"([{"id":"room","value":"801"},{"ID":"dhcp"}])").get<std::vector<SerialRegisterEdit>>();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].ID, "room");
  EXPECT_EQ(edits[0].Value, "801");
  EXPECT_EQ(edits[1].ID, "dhcp");
  EXPECT_EQ(edits[1].Value, "");
  EXPECT_EQ(Json(edits[0]), Json::parse(R"({"ID":"room","Value":"801"})"));
  EXPECT_THROW(Json::parse(R"({"ID":"room","Value":801})").get<SerialRegisterEdit>(), Json::exception);
  EXPECT_THROW(Json::parse(R"("room")").get<SerialRegisterEdit>(), Json::exception);
}

TEST(SerialRegisterSelection, ByIdsGroupOrAll) {
  using Ids = std::vector<std::string>;
  struct Case {
    std::string group;
    Ids ids;
    Ids want;         // when no error
    std::string error;
  } cases[] = {
      {"", {"mqttKey", "ip"}, {"mqttKey", "ip"}, ""},
      {"MQTT", {"mqttMode", "mqttID"}, {"mqttMode", "mqttID"}, ""},
      {"系统与授权", {}, {"deviceUUID"}, ""},
      {"TFTP 日志", {}, {"tftpStatus", "tftpDuration", "tftpPort", "tftpTime", "tftpDomainLength", "tftpDomain"}, ""},
      {"MQTT", {"mqttID", "ip"}, {}, "寄存器字段无效或重复：ip"},
      {"", {"ip", "nope", "ip"}, {}, "寄存器字段无效或重复：nope"},
      {"", {"room", "room"}, {}, "寄存器字段无效或重复：room"},
      {"", {""}, {}, "寄存器字段无效或重复："},
      {"其他", {}, {}, "未知寄存器分组"},
      {"其他", {"ip"}, {}, "寄存器字段无效或重复：ip"},
  };
  // In the list ip, nope, ip the error names "nope", because checking stops at the first bad entry
  // and never reaches the repeated one. An unknown group with an ID given fails on that ID, not on
  // the group.
  for (const Case& c : cases) {
    auto got = serialRegisterSelection(c.group, c.ids);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.group << ": " << got.error().message();
      EXPECT_EQ(idsOf(*got), c.want) << c.group;
    } else {
      ASSERT_FALSE(got.has_value()) << c.group;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  auto all = serialRegisterSelection("", {});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), serialRegisterFieldTable().size());
  // Compares addresses, which shows that the selection points into the table and holds no copies.
  EXPECT_EQ(all->front(), &serialRegisterFieldTable().front());
}
