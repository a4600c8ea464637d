/*
 * Turns a list of ID and text value pairs into field pointers with encoded bytes, stopping at the
 * first edit that fails, so a caller gets either every patch or one error and no partial list.
 */
#include "serialhost/register_edits.h"

#include <algorithm>

#include "serialhost/register_codec.h"

Result<std::vector<FieldPatch>> prepareRegisterEdits(const std::vector<SerialRegisterEdit>& edits) {
  if (edits.empty() || edits.size() > serialRegisterFieldTable().size()) {
    return fail("请选择要写入的寄存器字段");
  }
  std::vector<FieldPatch> patches;
  std::vector<const SerialRegisterField*> edited;
  for (const SerialRegisterEdit& edit : edits) {
    const SerialRegisterField* field = findRegisterField(edit.ID);
    // The null test must come first, since the next one dereferences `field`. Repeats are found by
    // pointer, as an ID resolves to one table row.
    if (field == nullptr || field->ReadOnly || std::find(edited.begin(), edited.end(), field) != edited.end()) {
      return fail(errorf("字段无效、只读或重复：%s", edit.ID));
    }
    edited.push_back(field);
    auto bytes = encodeRegisterField(*field, edit.Value);
    if (!bytes) return fail(wrapf(bytes.error(), "%s：%w", field->Name, bytes.error()));
    patches.push_back({field, std::move(*bytes)});
    if (const SerialRegisterField* length = domainLengthField(*field)) {
      // Zero-filled to the length field's own width: "a.b" gives 03 00 00 00 for a 4-byte count
      // and 03 for a 1-byte one.
      Bytes count(length->Width, 0);
      count[0] = uint8_t(edit.Value.size());
      patches.push_back({length, std::move(count)});
    }
  }
  return patches;
}
