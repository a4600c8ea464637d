// The named fields of an RCU host's register area: the fixed field table, lookup by ID and the
// selection of fields by group or by ID. The table is the same for every host and never
// changes; everything here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// Register offsets that the operations treat specially (byte offsets in the register area).
inline constexpr uint32_t kNetworkOperationEntry = 0x0248;  // writing 1 restarts the host's network
inline constexpr uint32_t kDeviceUUIDBegin = 0x024C;        // device UUID, read-only, 8 bytes
inline constexpr uint32_t kDeviceUUIDEnd = 0x0254;          // one past the UUID
inline constexpr uint32_t kCredentialAreaBegin = 0x0218;    // mqttKey, then mqttPassword
inline constexpr uint32_t kCredentialAreaEnd = 0x0248;      // one past the credential area
inline constexpr uint32_t kRegisterWordBytes = 4;

// True when the 32-bit word at byte offset `offset` shares a byte with the credential area:
// such words are written with the protected flag and their replies are kept out of logs.
constexpr bool touchesCredentialArea(uint32_t offset) {
  return offset < kCredentialAreaEnd && offset + kRegisterWordBytes > kCredentialAreaBegin;
}

// One row of the field table. Sent to the page as a JSON object with these member names.
struct SerialRegisterField {
  std::string ID;      // unique key
  std::string Group;   // the group the page shows it in
  std::string Name;    // label for the user
  std::string Format;  // text form: ip, port, uint, hex, mqtt-mode, version, uuid, mac, text,
                       // domain, key, password (any other is treated as uint)
  std::string Hint;    // help text; may be empty
  uint32_t Offset = 0; // byte offset of the first byte in the register area
  uint32_t Width = 0;  // size in bytes
  bool ReadOnly = false;   // the user may not write it
  bool Protected = false;  // holds a credential: read in packets of its own, written protected

  bool isDomain() const { return Format == "domain"; }
};

void to_json(Json& j, const SerialRegisterField& f);

// One edit from the page: a field's ID and its new value in the field's text form.
// JSON members "ID" and "Value" (matched without regard to case when read).
struct SerialRegisterEdit {
  std::string ID;
  std::string Value;
};

void to_json(Json& j, const SerialRegisterEdit& e);
void from_json(const Json& j, SerialRegisterEdit& e);

// The whole field table in its fixed order. Backs the page's SerialRegisterFields method.
const std::vector<SerialRegisterField>& serialRegisterFieldTable();

// The field with this ID, or nullptr. The pointer stays valid for the life of the program.
const SerialRegisterField* findRegisterField(std::string_view id);

// The length field of a domain field (its ID followed by "Length"), or nullptr for other fields.
const SerialRegisterField* domainLengthField(const SerialRegisterField& field);

// Fields chosen by the page, as pointers into the table:
// - IDs given: those fields in the order of the list; every ID must name a field, appear once
//   and, when `group` is not empty, belong to it, else "寄存器字段无效或重复：<first bad ID>";
// - no IDs, group given: the group's fields in table order, "未知寄存器分组" when there are none;
// - neither: the whole table.
Result<std::vector<const SerialRegisterField*>> serialRegisterSelection(
    std::string_view group, const std::vector<std::string>& ids);
