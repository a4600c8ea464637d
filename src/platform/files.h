// Files and folders: whole-file reads and writes, files written piece by piece, atomic
// replacement, an exclusive byte-range lock, and the folders the system designates.
// Paths are UTF-8 text. Errors carry the system's text, naming the operation and the path
// ("open /x/y: No such file or directory"); a missing file or folder is ErrorCode::NotFound.
// All functions are thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"

// The whole content of the file. A file of more than `maxBytes` bytes fails with "read <path>:
// File too large" (ErrorCode::TooLarge) without being taken into memory.
Result<std::string> readFile(const std::filesystem::path& path, size_t maxBytes = SIZE_MAX);

// Creates or truncates the file (permissions `mode` when created) and writes `data`.
Status writeFile(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Replaces the file at `path` with `data` so that a crash leaves either the old or the new
// content: writes a temporary file named `tempPrefix` + a random number in the same folder
// (permissions `mode`), flushes it to the disk, closes it and renames it over `path`. The
// temporary file is gone afterwards in every case. Returns the first failure.
Status replaceFile(const std::filesystem::path& path, std::string_view data, std::string_view tempPrefix,
                   mode_t mode = 0600);

// Removes a file (not a folder).
Status removeFile(const std::filesystem::path& path);

// Creates the folder and any missing parents with permissions `mode`; an existing folder is
// fine.
Status makeDirs(const std::filesystem::path& path, mode_t mode = 0755);

// A file open for writing. Not thread-safe: one owner writes at a time.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data`.
  virtual Status write(ByteView data) = 0;
  // Flushes the file's data to the disk.
  virtual Status sync() = 0;
  // Closes the file; later calls fail. The destructor closes a file left open.
  virtual Status close() = 0;
};

enum class OpenMode {
  CreateNew,       // create; fail when it exists
  Truncate,        // create or truncate
  Append,          // create when missing, write at the end
  AppendExisting,  // write at the end; fail when missing
};

// Opens `path` for writing (permissions `mode` when created).
Result<std::unique_ptr<WritableFile>> openWritable(const std::filesystem::path& path, OpenMode how, mode_t mode = 0644);

// Writes the whole content of the file at `from` to `to`, one piece at a time, so that a file
// of any size costs a small buffer. Errors name the file that failed (ErrorCode::NotFound when
// `from` does not exist).
Status copyInto(const std::filesystem::path& from, WritableFile& to);

struct TempFile {
  std::filesystem::path path;
  std::unique_ptr<WritableFile> file;
};

// Creates a new file in `dir` whose name is `pattern` with its last "*" replaced by a random
// decimal number ("backup-*" → "backup-2648109375"; without "*" the number is appended).
Result<TempFile> createTempFile(const std::filesystem::path& dir, std::string_view pattern, mode_t mode = 0600);

// Removes the files in `dir` named `prefix` followed by a decimal number (the temporary files
// of createTempFile(dir, prefix + "*")) that were last changed more than `age` ago: what writes
// cut short by a crash or a kill left behind. Younger ones may belong to a write still under way
// in another process. Failures are ignored: such files are only clutter.
void removeStaleTempFiles(const std::filesystem::path& dir, std::string_view prefix, std::chrono::seconds age);

// An exclusive lock on a byte range of a file, held by this open file description: another
// process, or another FileLock in this process, that asks for an overlapping range fails at
// once. The lock ends when the FileLock is destroyed (the file is closed, never deleted).
class FileLock {
 public:
  // Opens `path` for reading and writing (created with `mode` when missing) and locks
  // `length` bytes at `offset` without waiting. A lock held elsewhere fails with the system's
  // text ("lock /x/owner.lock: Resource temporarily unavailable").
  static Result<std::unique_ptr<FileLock>> tryLock(const std::filesystem::path& path, uint64_t offset = 0,
                                                   uint64_t length = 1, mode_t mode = 0600);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// The user's configuration folder: $XDG_CONFIG_HOME when set to an absolute path, else
// $HOME/.config. Fails when neither is available.
Result<std::filesystem::path> userConfigDir();

// The temporary folder: $TMPDIR when set, else /tmp.
std::filesystem::path tempDir();

// The running program's file (/proc/self/exe resolved).
Result<std::filesystem::path> programPath();
