// Intel HEX reading: the text of a .hex/.ihex file turned into one contiguous run of bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "base/error.h"

// One contiguous image and the address of its first byte.
struct HexImage {
  uint32_t start = 0;
  Bytes data;
};

// Upper bound of a HEX image, counted from its first data address.
inline constexpr uint64_t kMaxHexSpan = 64ull << 20;
// Longest line accepted, without its line end.
inline constexpr size_t kMaxHexLine = 65536;

// Reads Intel HEX text: data (00), end of file (01), extended segment (02) and extended linear
// (04) address records; other record types are skipped. Data records must come in ascending
// address order; gaps between them are filled with zero bytes. Lines end with LF or CR LF and
// are numbered from 1, blank lines included; a leading UTF-8 byte order mark is skipped.
// Errors: "HEX 第 %d 行格式、地址或校验错误" naming the first bad line, "未找到文件结束符" when the
// text ends without an end-of-file record, and a line-length error for a line above kMaxHexLine.
// Pure function; safe on any input.
Result<HexImage> parseHex(ByteView file);
