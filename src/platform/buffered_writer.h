// A write buffer in front of a WritableFile: small writes collect in memory and reach the file
// in blocks of the buffer's capacity, or when flushed. The first error of the file sticks: every
// later write and flush returns it, until discard(). Not thread-safe.
#pragma once

#include <cstddef>
#include <optional>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/files.h"

class BufferedWriter {
 public:
  // `file` must outlive the writer.
  BufferedWriter(WritableFile& file, size_t capacity);

  // Buffers `data`; passes full buffers (and data larger than the buffer) to the file.
  Status write(ByteView data);
  // Passes what is buffered to the file.
  Status flush();

  // Drops what is buffered and forgets the error: after the file failed (a full disk), writing
  // starts again with what comes next.
  void discard();

  size_t buffered() const { return buffer_.size(); }

 private:
  WritableFile& file_;
  const size_t capacity_;
  Bytes buffer_;
  std::optional<Error> err_;
};
