/*
 * Carries out the file operations with POSIX system calls and reports a failed call as an Error
 * that names the operation and the path. openWritable hands out a PosixFile, which owns its
 * descriptor until close() or destruction, while readPieces keeps its descriptor to itself and
 * pushes the content to a callback. A FileLock is held by keeping its descriptor open. Descriptors
 * are opened with O_CLOEXEC, so a program started by exec does not inherit them.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/file_primitives.h"

Error fileError(std::string_view op, const std::filesystem::path& path, int errnum) {
  return systemError(fmt::format("{} {}", op, path.string()), errnum);
}

namespace {

Status writeAll(int fd, ByteView data, const std::filesystem::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted by a signal before a byte was written: `data` is unchanged, so the same call
      // is repeated.
      if (errno == EINTR) continue;
      return fail(fileError("write", path, errno));
    }
    // write() may take fewer bytes than offered: if it takes 60 of 100, the next round offers the
    // remaining 40.
    data = data.subspan(size_t(n));
  }
  return ok();
}

class PosixFile : public WritableFile {
 public:
  PosixFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status write(ByteView data) override {
    if (fd_ < 0) return fail(fileError("write", path_, EBADF));
    return writeAll(fd_, data, path_);
  }

  Status sync() override {
    if (fd_ < 0) return fail(fileError("sync", path_, EBADF));
    if (::fsync(fd_) != 0) return fail(fileError("sync", path_, errno));
    return ok();
  }

  Status close() override {
    if (fd_ < 0) return fail(fileError("close", path_, EBADF));
    int fd = fd_;
    // Given up before ::close, so that neither a second close() nor the destructor closes the
    // number again; by then the system may have reused it for another file.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(fileError("close", path_, errno));
    return ok();
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

const char* opName(OpenMode how) { return how == OpenMode::CreateNew ? "create" : "open"; }

int openFlags(OpenMode how) {
  switch (how) {
    case OpenMode::CreateNew:
      // O_EXCL makes the check and the creation one step, so of two creators of a name only one
      // succeeds. createTempFile relies on this.
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::Truncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::Append:
      return O_WRONLY | O_CREAT | O_APPEND;
    case OpenMode::AppendExisting:
      return O_WRONLY | O_APPEND;
  }
  return O_WRONLY;
}

}  // namespace

Result<std::unique_ptr<WritableFile>> openWritable(const std::filesystem::path& path, OpenMode how, mode_t mode) {
  int fd = ::open(path.c_str(), openFlags(how) | O_CLOEXEC, mode);
  if (fd < 0) return fail(fileError(opName(how), path, errno));
  return std::make_unique<PosixFile>(fd, path);
}

Status readPieces(const std::filesystem::path& path, const std::function<Status(std::string_view)>& take) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fileError("open", path, errno));
  Status s = ok();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      s = fail(fileError("read", path, errno));
      break;
    }
    if (n == 0) break;
    // The view points into `buf`, which the next read overwrites: `take` must copy what it wants
    // to keep. Its failure ends the reading and becomes the result.
    s = take(std::string_view(buf, size_t(n)));
    if (!s) break;
  }
  ::close(fd);
  return s;
}


Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(fileError("rename", to, errno));
  return ok();
}

Status removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(fileError("remove", path, errno));
  return ok();
}

Status makeDirs(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::path partial;
  // For "/a/b" the parts are "/", "a" and "b", so `partial` grows from "/" to "/a" to "/a/b".
  for (const auto& part : path) {
    partial /= part;
    if (part == "/" || part.empty()) continue;
    // Creating first and asking afterwards means that another process making the same folder at
    // the same moment causes no failure.
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    int e = errno;
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder. `e` was saved because
    // stat may overwrite errno.
    if (e == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(fileError("mkdir", partial, e == EEXIST ? ENOTDIR : e));
  }
  return ok();
}

Result<std::unique_ptr<FileLock>> FileLock::tryLock(const std::filesystem::path& path, uint64_t offset, uint64_t length,
                                                    mode_t mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fail(fileError("open", path, errno));
  // An open-file-description lock: unlike a process-wide POSIX lock it also conflicts with a
  // second open of the same file inside this process, and closing another descriptor of the
  // file does not drop it.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  // The range may lie beyond the end of the file, so an empty lock file will do. A length of 0
  // would lock everything from `offset` on.
  fl.l_len = off_t(length);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    int e = errno;
    ::close(fd);
    return fail(fileError("lock", path, e));
  }
  return std::unique_ptr<FileLock>(new FileLock(fd, path));
}

FileLock::~FileLock() { ::close(fd_); }

Result<std::filesystem::path> userConfigDir() {
  // A relative or empty value is passed over as if unset, and $HOME decides.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return std::filesystem::path(home) / ".config";
}

std::filesystem::path tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

Result<std::filesystem::path> programPath() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(fileError("readlink", "/proc/self/exe", ec.value()));
  return exe;
}
