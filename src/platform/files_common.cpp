// The file functions of files.h that need no system call of their own: they are built on
// openWritable, removeFile and the primitives of file_primitives.h.
#include <algorithm>
#include <cerrno>

#include "base/digest.h"
#include "platform/file_primitives.h"
#include "platform/files.h"

Result<std::string> readFile(const std::filesystem::path& path, size_t maxBytes) {
  std::string out;
  Status read = readPieces(path, [&](std::string_view piece) -> Status {
    // Compares with the room left instead of adding sizes, which could overflow; `out` never
    // outgrows `maxBytes`, so the subtraction cannot wrap. With a limit of 199999 and 196608 bytes
    // read, 3391 are left and a piece of 3392 is refused.
    if (piece.size() > maxBytes - out.size()) return fail(fileError("read", path, EFBIG));
    out.append(piece);
    return ok();
  });
  if (!read) return fail(read.error());
  return out;
}

Status copyInto(const std::filesystem::path& from, WritableFile& to) {
  return readPieces(from, [&](std::string_view piece) { return to.write(asBytes(piece)); });
}

Status writeFile(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  auto file = openWritable(path, OpenMode::Truncate, mode);
  if (!file) return fail(file.error());
  Status written = (*file)->write(asBytes(data));
  // Closes even after a failed write, but the write's error is the one returned.
  Status closed = (*file)->close();
  return written ? closed : written;
}

Result<TempFile> createTempFile(const std::filesystem::path& dir, std::string_view pattern, mode_t mode) {
  std::string prefix(pattern), suffix;
  // Only the last "*" counts: "a*b*c" gives the prefix "a*b" and the suffix "c".
  if (size_t star = pattern.rfind('*'); star != std::string_view::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  constexpr int kAttempts = 10000;
  for (int i = 0;; ++i) {
    std::filesystem::path path = dir / fmt::format("{}{}{}", prefix, uint32_t(secureRandomU64()), suffix);
    auto file = openWritable(path, OpenMode::CreateNew, mode);
    if (file) return TempFile{std::move(path), std::move(*file)};
    // Only a name already taken is worth another random number; other errors, such as a missing
    // folder, would repeat and are returned at once.
    if (!file.error().is(ErrorCode::AlreadyExists) || i + 1 == kAttempts) return fail(file.error());
  }
}

void removeStaleTempFiles(const std::filesystem::path& dir, std::string_view prefix, std::chrono::seconds age) {
  namespace fs = std::filesystem;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A name equal to the prefix has no digits, and all_of below would accept the empty rest.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    if (!std::all_of(name.begin() + ptrdiff_t(prefix.size()), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // Kept apart from `ec`, so that trouble with one file skips that file and does not end the
    // scan.
    std::error_code fileEc;
    if (!it->is_regular_file(fileEc)) continue;
    const auto changed = it->last_write_time(fileEc);
    if (fileEc || now - changed < age) continue;
    (void)removeFile(it->path());
  }
}

Status replaceFile(const std::filesystem::path& path, std::string_view data, std::string_view tempPrefix, mode_t mode) {
  // A bare file name has an empty parent, meaning the current folder. The temporary file must
  // share the target's folder because a rename cannot cross file systems.
  std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  auto temp = createTempFile(dir, std::string(tempPrefix) + "*", mode);
  if (!temp) return fail(temp.error());
  Status s = temp->file->write(asBytes(data));
  // Flushed before the rename: otherwise a crash could leave the new name in place with its data
  // not yet on the disk.
  if (s) s = temp->file->sync();
  Status closed = temp->file->close();
  if (s) s = closed;
  if (s) s = renameReplacing(temp->path, path);
  if (!s) (void)removeFile(temp->path);  // gone already after a successful rename
  return s;
}

