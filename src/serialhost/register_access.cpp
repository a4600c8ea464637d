/*
 * Reads or writes register fields through two functions supplied by the caller. The fields are
 * expanded into the words they occupy, split into a plain and a credential list, and read packet
 * by packet into a word map, from which the texts are decoded. A write lays the patch bytes over
 * that map, sends the words that differ, then reads the same lists again and compares. No state is
 * kept between calls.
 */
#include "serialhost/register_access.h"

#include <algorithm>

#include "serialhost/host_frame.h"
#include "serialhost/register_codec.h"

namespace {

using FieldList = std::vector<const SerialRegisterField*>;

// The words to read: plain fields (and domain length fields) first, credential fields apart,
// each offset once in the order of first appearance.
struct WordLists {
  std::vector<uint32_t> plain;
  std::vector<uint32_t> credential;

  size_t total() const { return plain.size() + credential.size(); }
};

WordLists wordListsFor(const FieldList& selected) {
  // Works on a copy, because the length fields are needed for decoding but must not show up among
  // the fields the caller returns.
  FieldList toRead = selected;
  for (const SerialRegisterField* field : selected) {
    if (const SerialRegisterField* length = domainLengthField(*field)) toRead.push_back(length);
  }
  WordLists lists;
  for (const SerialRegisterField* field : toRead) {
    std::vector<uint32_t>& list = field->Protected ? lists.credential : lists.plain;
    for (uint32_t w : wordOffsets(field->Offset, field->Width)) {
      // Fields can share a word: mqttMode and mqttDomainLength both lie in 0x01D0, which is read
      // once.
      if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(w);
    }
  }
  return lists;
}

// The read must answer the offsets asked for, in order: the words of a write are built on them.
Status checkReadReply(const std::vector<uint32_t>& asked, const std::vector<SerialHostRegister>& got) {
  // Must come before the loop, which indexes got by the positions in asked.
  if (got.size() != asked.size()) return fail("RCU 返回的寄存器数量不匹配");
  for (size_t i = 0; i < asked.size(); ++i) {
    if (got[i].Offset != asked[i]) return fail(errorf("RCU 返回的寄存器偏移与请求不一致（预期 0x%04X）", asked[i]));
  }
  return ok();
}

// Reads both lists in packets of at most kMaxRegistersPerPacket; packets never mix the lists.
Result<RegisterWords> readAll(const WordLists& lists, const RegisterReadFn& read) {
  RegisterWords words;
  // Runs on across both lists, so the number in an error is the position in the whole read.
  int packet = 0;
  for (const std::vector<uint32_t>* list : {&lists.plain, &lists.credential}) {
    for (size_t at = 0; at < list->size(); at += kMaxRegistersPerPacket) {
      ++packet;
      // The last packet of a list may be short: 17 words go as 10 and 7.
      std::vector<uint32_t> offsets(list->begin() + at,
                                    list->begin() + std::min(list->size(), at + kMaxRegistersPerPacket));
      auto got = read(offsets);
      Status checked = got ? checkReadReply(offsets, *got) : Status(fail(got.error()));
      if (!checked) {
        return fail(wrapf(checked.error(), "读取第 %d 包失败（已读取 %d/%d 个寄存器）：%w", packet, int(words.size()),
                          int(lists.total()), checked.error()));
      }
      // Stored only after the reply has passed its check, so the size of words is the count of
      // good words an error reports.
      for (const SerialHostRegister& r : *got) words[r.Offset] = r.Value;
    }
  }
  return words;
}

RegisterFieldValues decodeAll(const FieldList& fields, const RegisterWords& words) {
  RegisterFieldValues values;
  for (const SerialRegisterField* field : fields) values[field->ID] = decodeRegisterField(*field, words);
  return values;
}

// The words after applying every patch's bytes to the words read.
RegisterWords patchedWords(const std::vector<FieldPatch>& patches, const RegisterWords& read) {
  RegisterWords next;
  for (const FieldPatch& patch : patches) {
    for (uint32_t w : wordOffsets(patch.field->Offset, uint32_t(patch.bytes.size()))) {
      // A word is seeded from the read values once. When a second patch hits the same word,
      // seeding again would undo the bytes of the first.
      if (!next.contains(w) && read.contains(w)) next[w] = read.at(w);
    }
    putRegisterBytes(next, patch.field->Offset, patch.bytes);
  }
  return next;
}

// Sends the changed words in packets of at most kMaxRegistersPerPacket words of one class
// (credential area or not). Returns the number of words the host confirmed.
Result<int> writeWords(const std::vector<uint32_t>& order, const RegisterWords& read, const RegisterWords& next,
                       const RegisterExchangeFn& exchange) {
  std::vector<uint32_t> changed;
  for (uint32_t w : order) {
    auto it = next.find(w);
    if (it != next.end() && (!read.contains(w) || read.at(w) != it->second)) changed.push_back(w);
  }
  int confirmed = 0;
  // The loop has no step of its own. The first word always matches its own class, so the inner
  // loop takes at least one word and at moves forward.
  for (size_t at = 0; at < changed.size();) {
    bool credential = touchesCredentialArea(changed[at]);
    size_t end = at;
    while (end < changed.size() && end - at < kMaxRegistersPerPacket &&
           touchesCredentialArea(changed[end]) == credential) {
      ++end;
    }
    // One count byte, then eight bytes per word: offset and value, both little-endian. Three words
    // make 25 bytes, with the second offset at 9 and its value at 13.
    Bytes data(1 + 8 * (end - at));
    data[0] = uint8_t(end - at);
    for (size_t i = at; i < end; ++i) {
      putLe32(&data[1 + 8 * (i - at)], changed[i]);
      putLe32(&data[5 + 8 * (i - at)], next.at(changed[i]));
    }
    auto reply = exchange(rcucmd::kSerialWriteRegisters, data, 1, credential);
    // An empty reply is turned into an error, so that the status byte below exists when it is
    // read.
    if (reply && reply->empty()) reply = fail(errorf("未收到 RCU 命令 0x%02X 的有效回复", rcucmd::kSerialWriteRegisters));
    if (!reply) {
      return fail(wrapf(reply.error(), "已确认写入 %d 个寄存器，本包结果未确认，请重新读取核对：%w", confirmed,
                        reply.error()));
    }
    // A refusal is the host's own answer, whereas after a missing reply it is unknown whether the
    // packet was stored. The messages keep the two apart, and neither counts this packet as
    // confirmed.
    if ((*reply)[0] != kHostAccepted) {
      return fail(errorf("已确认写入 %d 个寄存器，主机报告本包失败（0x%02X），请重新读取核对", confirmed, (*reply)[0]));
    }
    confirmed += int(end - at);
    at = end;
  }
  return confirmed;
}

}  // namespace

void to_json(Json& j, const SerialHostRegister& r) { j = Json{{"Offset", r.Offset}, {"Value", r.Value}}; }

void from_json(const Json& j, SerialHostRegister& r) {
  // A missing member then reads as 0 and not as the target's earlier value.
  r = {};
  readMember(j, "Offset", r.Offset);
  readMember(j, "Value", r.Value);
}

Result<RegisterFieldValues> runRegisterFields(const std::vector<FieldPatch>& patches, const RegisterReadFn& read,
                                              const RegisterExchangeFn& exchange,
                                              const RegisterFieldsRequest& request) {
  const bool writing = request.Action == kWriteRegisterFieldsAction;
  FieldList selected;
  if (writing) {
    // For a write the patches alone decide the fields; FieldGroup and FieldIDs are not looked at.
    for (const FieldPatch& patch : patches) selected.push_back(patch.field);
  } else {
    auto selection = serialRegisterSelection(request.FieldGroup, request.FieldIDs);
    if (!selection) return fail(selection.error());
    selected = std::move(*selection);
  }

  const WordLists lists = wordListsFor(selected);
  // A write needs this read too, since the bytes beside a patch are sent back as they were.
  auto before = readAll(lists, read);
  if (!before) return fail(before.error());
  if (!writing) return decodeAll(selected, *before);

  std::vector<uint32_t> order = lists.plain;
  order.insert(order.end(), lists.credential.begin(), lists.credential.end());
  auto confirmed = writeWords(order, *before, patchedWords(patches, *before), exchange);
  if (!confirmed) return fail(confirmed.error());
  // Nothing was sent, so the first read still holds and a second one is spared.
  if (*confirmed == 0) return decodeAll(selected, *before);

  auto after = readAll(lists, read);
  if (!after) return fail(wrapf(after.error(), "已确认写入 %d 个寄存器，回读失败：%w", *confirmed, after.error()));
  for (const FieldPatch& patch : patches) {
    // Compares the full width of the field, so a patch has to carry bytes for all of it, padding
    // included.
    if (registerBytes(*after, patch.field->Offset, patch.field->Width) != patch.bytes) {
      return fail(errorf("%s回读与写入值不一致，请重新读取", patch.field->Name));
    }
  }
  return decodeAll(selected, *after);
}
