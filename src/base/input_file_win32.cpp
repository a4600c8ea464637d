// The C runtime's descriptors over files opened with the system's sharing rules of POSIX
// (others may rename or delete the file meanwhile).
#include "base/input_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "base/wide.h"

namespace {
constexpr size_t kReadPiece = 1 << 20;
}

Result<InputFile> InputFile::open(const std::string& path) {
  const std::wstring wide = widen(path);
  struct _stat64 st {};
  // The C runtime cannot open a folder; its information is all a caller can have of one.
  if (::_wstat64(wide.c_str(), &st) == 0 && (st.st_mode & _S_IFDIR) != 0) {
    InputFile folder(-1, path);
    folder.modified_ = SystemTime(std::chrono::seconds(st.st_mtime));
    return folder;
  }
  // Others may rename or delete the file while it is read, as on POSIX.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastWindowsError("open " + path));
  int fd = ::_open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return fail(systemError("open " + path, errno));
  }
  InputFile file(fd, path);
  if (::_fstat64(fd, &st) != 0) return fail(systemError("stat " + path, errno));
  file.size_ = uint64_t(st.st_size);
  file.regular_ = (st.st_mode & _S_IFREG) != 0;
  file.modified_ = SystemTime(std::chrono::seconds(st.st_mtime));
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      regular_(other.regular_),
      modified_(other.modified_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::_close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
    regular_ = other.regular_;
    modified_ = other.modified_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::_close(fd_);
}

Result<Bytes> InputFile::readAtMost(size_t limit) {
  if (fd_ < 0) return fail(systemError("read " + path_, EISDIR));
  Bytes out;
  out.reserve(size_t(std::min<uint64_t>(size_, limit)));
  while (out.size() < limit) {
    size_t old = out.size();
    unsigned want = unsigned(std::min(limit - old, kReadPiece));
    out.resize(old + want);
    int n = ::_read(fd_, out.data() + old, want);
    if (n < 0) return fail(systemError("read " + path_, errno));
    out.resize(old + size_t(n));
    if (n == 0) break;
  }
  return out;
}
