/*
 * Reads files through POSIX descriptors. Size, kind and time come from the open descriptor, so
 * they describe the same file that is read later, even if the path is replaced meanwhile. The
 * object owns the descriptor, and -1 marks one that has been moved from.
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace {
constexpr size_t kReadPiece = 1 << 20;
}

Result<InputFile> InputFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open " + path, errno));
  // From here on the destructor closes fd, also when fstat fails.
  InputFile file(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(systemError("stat " + path, errno));
  file.size_ = uint64_t(st.st_size);
  file.regular_ = S_ISREG(st.st_mode);
  file.modified_ = SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      size_(other.size_),
      regular_(other.regular_),
      modified_(other.modified_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  // Without this check a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
    regular_ = other.regular_;
    modified_ = other.modified_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Bytes> InputFile::readAtMost(size_t limit) {
  Bytes out;
  // The size found at open is a good first guess; growth is still bounded by `limit`.
  out.reserve(size_t(std::min<uint64_t>(size_, limit)));
  while (out.size() < limit) {
    size_t old = out.size();
    size_t want = std::min(limit - old, kReadPiece);
    // The buffer grows before the read and is cut back to what arrived. A 4-byte file with limit
    // 10 asks for 10 and keeps 4, then asks for 6, gets 0 and stops.
    out.resize(old + want);
    ssize_t n = ::read(fd_, out.data() + old, want);
    if (n < 0) {
      // A signal interrupted the read before any data came, so the added space is dropped and the
      // read repeated.
      if (errno == EINTR) {
        out.resize(old);
        continue;
      }
      return fail(systemError("read " + path_, errno));
    }
    out.resize(old + size_t(n));
    if (n == 0) break;
  }
  return out;
}
