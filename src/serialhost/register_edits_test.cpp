/*
 * Checks the edit encoder through its results alone: one table of accepted lists compared with the
 * expected patches, one of refused lists compared with the exact user-facing message. Patches are
 * flattened to "ID=hex" text, so a single comparison covers field choice, order and bytes.
 */
#include "serialhost/register_edits.h"

#include <gtest/gtest.h>

namespace {

using Edits = std::vector<SerialRegisterEdit>;

// "ID=hexbytes" per patch, in order.
std::vector<std::string> describe(const std::vector<FieldPatch>& patches) {
  std::vector<std::string> out;
  for (const FieldPatch& p : patches) out.push_back(p.field->ID + "=" + hexCompact(p.bytes));
  return out;
}

// Counts bytes, not digits: zeros(53) is 106 characters, which pads the 11 bytes of "log.example"
// to the 64-byte domain field.
std::string zeros(size_t bytes) { return std::string(2 * bytes, '0'); }

}  // namespace

TEST(PrepareRegisterEdits, PatchesInOrderWithDomainLengths) {
  // Numbers are expected low byte first: 801 is 0x0321, so the 4-byte room field holds 21 03 00
  // 00.
  struct Case {
    Edits edits;
    std::vector<std::string> want;
  } cases[] = {
      {{{"room", "801"}, {"dhcp", "2"}}, {"room=21030000", "dhcp=02"}},
      {{{"tftpDomain", "log.example"}},
       {"tftpDomain=6C6F672E6578616D706C65" + zeros(53), "tftpDomainLength=0B"}},
      {{{"serverDomain", "a.b"}, {"mqttMode", "1"}},
       {"serverDomain=612E62" + zeros(61), "serverDomainLength=03000000", "mqttMode=01"}},
      {{{"mqttDomain", ""}}, {"mqttDomain=" + zeros(64), "mqttDomainLength=00"}},
      // The password is stored as its characters, the key as the bytes they denote.
      {{{"mqttPassword", std::string(32, 'a')}}, {"mqttPassword=" + hexCompact(asBytes(std::string(32, 'a')))}},
      {{{"mqttKey", std::string(32, 'a')}}, {"mqttKey=" + std::string(32, 'A')}},
  };

  for (const Case& c : cases) {
    auto patches = prepareRegisterEdits(c.edits);
    ASSERT_TRUE(patches.has_value()) << c.edits[0].ID << ": " << patches.error().message();
    EXPECT_EQ(describe(*patches), c.want);
    // Catches an encoder that returns too few or too many bytes, which would leave part of a field
    // unwritten or run into the next one.
    for (const FieldPatch& p : *patches) EXPECT_EQ(p.bytes.size(), p.field->Width) << p.field->ID;
  }
}

TEST(PrepareRegisterEdits, RefusesBeforeAnythingIsSent) {
  // One entry more than the table has rows. Read-only rows and unsuitable values are among them,
  // so the expected message also shows that the size is checked before any single edit.
  Edits tooMany;
  for (const SerialRegisterField& f : serialRegisterFieldTable()) tooMany.push_back({f.ID, "1"});
  tooMany.push_back({"room", "1"});

  struct Case {
    Edits edits;
    std::string error;
  } cases[] = {
      {{}, "请选择要写入的寄存器字段"},
      {tooMany, "请选择要写入的寄存器字段"},
      {{{"firmware", "01 02 03 04"}}, "字段无效、只读或重复：firmware"},
      {{{"room", "1"}, {"nope", "1"}}, "字段无效、只读或重复：nope"},
      {{{"room", "1"}, {"dhcp", "1"}, {"room", "2"}}, "字段无效、只读或重复：room"},
      {{{"tftpDomainLength", "3"}}, "字段无效、只读或重复：tftpDomainLength"},
      {{{"port", "65536"}}, "网络通信端口：请输入有效的 10 进制数值（16 位）"},
      {{{"room", "1"}, {"mqttID", "0"}}, "Device ID：不能为 0"},
      {{{"serverDomain", std::string(64, 'a')}}, "VXA 服务器域名：最多 63 字节"},
      {{{"mqttKey", "secret"}}, "AES-128 密钥：请输入 32 个十六进制字符"},
  };
  // In the cases where a valid "room" edit comes first, the later bad edit still fails the whole
  // list.
  for (const Case& c : cases) {
    auto patches = prepareRegisterEdits(c.edits);
    ASSERT_FALSE(patches.has_value()) << c.error;
    EXPECT_EQ(patches.error().message(), c.error);
  }
}
