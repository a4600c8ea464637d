// Text forms of register fields: the bytes of a field as read from a table of register words,
// decoded for display, and the user's text encoded (with validation) into the bytes to write.
// Pure functions; safe to call from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "serialhost/register_fields.h"

// Register words by 4-aligned byte offset. The area is little-endian within each word: byte k
// is bits 8·(k mod 4) … 8·(k mod 4)+7 of the word at k − (k mod 4).
using RegisterWords = std::map<uint32_t, uint32_t>;

// The offsets of the words that hold `width` bytes from byte offset `offset`: the offset rounded
// down to a multiple of 4, then every 4 bytes while below offset + width.
std::vector<uint32_t> wordOffsets(uint32_t offset, uint32_t width);

// The `width` bytes from byte offset `offset`; bytes of words missing from `words` read as 0.
Bytes registerBytes(const RegisterWords& words, uint32_t offset, uint32_t width);

// Replaces the bytes from byte offset `offset` with `bytes`, keeping the other bytes of the
// words they fall in; a word missing from `words` is added with its other bytes 0.
void putRegisterBytes(RegisterWords& words, uint32_t offset, ByteView bytes);

// The field's text form, from its bytes in `words`. A domain field is cut at the value of its
// length field as found in the same table (0 when that field's words were not read).
std::string decodeRegisterField(const SerialRegisterField& field, const RegisterWords& words);

// The field's bytes (exactly Width of them) for the user's text, or the format's message
// ("请输入有效的 IPv4 地址", "最多 %d 字节", …). Read-only formats (version, uuid) refuse with
// "字段无效、只读或重复：<ID>".
Result<Bytes> encodeRegisterField(const SerialRegisterField& field, std::string_view text);
