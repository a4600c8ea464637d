// A file opened for reading: what the system says about it (size, kind, modification time) and
// a read bounded by a byte limit, so that callers can check a file before taking it into memory
// and never read more than they allow even when the file grows meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/time_format.h"

// Move-only; the file is closed by the destructor. Not thread-safe.
class InputFile {
 public:
  // Opens `path` and reads its information. Errors carry the system's text, naming the
  // operation and the path ("open /x/y.bin: No such file or directory").
  static Result<InputFile> open(const std::string& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Size in bytes, kind and modification time as found when the file was opened.
  uint64_t size() const { return size_; }
  bool regular() const { return regular_; }
  SystemTime modified() const { return modified_; }

  // Reads from the current position until the end of the file or until `limit` bytes were read.
  Result<Bytes> readAtMost(size_t limit);

 private:
  InputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
  bool regular_ = false;
  SystemTime modified_{};
};
