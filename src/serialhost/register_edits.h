// Turning the page's field edits into the exact bytes to write. Pure; safe from any thread.
#pragma once

#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "serialhost/register_fields.h"

// One field and the bytes to write to it (exactly the field's Width).
struct FieldPatch {
  const SerialRegisterField* field = nullptr;  // points into the fixed table
  Bytes bytes;
};

// Checks and encodes the edits, in order. Every edit names a writable field not edited before
// in the list ("字段无效、只读或重复：%s"); its value is encoded by the field's format (an error
// reads "<Name>：<reason>"). A domain edit is followed by a patch of its length field holding
// the domain's byte count (mod 256) in byte 0. An empty list, or one longer than the table,
// gives "请选择要写入的寄存器字段". Nothing is sent here.
Result<std::vector<FieldPatch>> prepareRegisterEdits(const std::vector<SerialRegisterEdit>& edits);
