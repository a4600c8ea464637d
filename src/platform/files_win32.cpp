// Files on Windows: handles opened with the sharing rules of POSIX (others may read, write,
// rename and delete a file meanwhile), so that the journal and the settings behave as they do on
// Linux. Permission modes do not apply: files take the access rules of their folder, which for
// the user's folders admit only the user.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>

#include "base/wide.h"
#include "platform/file_primitives.h"
#include "platform/files.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// "<op> <path>: <system text>" for a Windows error number.
Error windowsFileError(std::string_view op, const std::filesystem::path& path, DWORD code) {
  return windowsError(fmt::format("{} {}", op, path.string()), code);
}

class WindowsFile : public WritableFile {
 public:
  WindowsFile(HANDLE h, std::filesystem::path path) : h_(h), path_(std::move(path)) {}
  ~WindowsFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

  Status write(ByteView data) override {
    if (h_ == INVALID_HANDLE_VALUE) return fail(fileError("write", path_, EBADF));
    while (!data.empty()) {
      DWORD n = 0;
      DWORD want = DWORD(std::min<size_t>(data.size(), 1u << 30));
      if (!WriteFile(h_, data.data(), want, &n, nullptr)) return fail(windowsFileError("write", path_, GetLastError()));
      data = data.subspan(n);
    }
    return ok();
  }

  Status sync() override {
    if (h_ == INVALID_HANDLE_VALUE) return fail(fileError("sync", path_, EBADF));
    if (!FlushFileBuffers(h_)) return fail(windowsFileError("sync", path_, GetLastError()));
    return ok();
  }

  Status close() override {
    if (h_ == INVALID_HANDLE_VALUE) return fail(fileError("close", path_, EBADF));
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return fail(windowsFileError("close", path_, GetLastError()));
    return ok();
  }

 private:
  HANDLE h_;
  std::filesystem::path path_;
};

}  // namespace

Error fileError(std::string_view op, const std::filesystem::path& path, int errnum) {
  return systemError(fmt::format("{} {}", op, path.string()), errnum);
}

Result<std::unique_ptr<WritableFile>> openWritable(const std::filesystem::path& path, OpenMode how, mode_t) {
  DWORD access = GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (how) {
    case OpenMode::CreateNew: disposition = CREATE_NEW; break;
    case OpenMode::Truncate: disposition = CREATE_ALWAYS; break;
    // Append-only access: every write lands at the end, even with other writers.
    case OpenMode::Append: access = FILE_APPEND_DATA | SYNCHRONIZE; disposition = OPEN_ALWAYS; break;
    case OpenMode::AppendExisting: access = FILE_APPEND_DATA | SYNCHRONIZE; disposition = OPEN_EXISTING; break;
  }
  HANDLE h = CreateFileW(path.wstring().c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(windowsFileError(how == OpenMode::CreateNew ? "create" : "open", path, GetLastError()));
  }
  return std::make_unique<WindowsFile>(h, path);
}

Status readPieces(const std::filesystem::path& path, const std::function<Status(std::string_view)>& take) {
  HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsFileError("open", path, GetLastError()));
  Status s = ok();
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      s = fail(windowsFileError("read", path, GetLastError()));
      break;
    }
    if (n == 0) break;
    s = take(std::string_view(buf, n));
    if (!s) break;
  }
  CloseHandle(h);
  return s;
}

Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(windowsFileError("rename", to, GetLastError()));
  }
  return ok();
}

Status removeFile(const std::filesystem::path& path) {
  if (!DeleteFileW(path.wstring().c_str())) return fail(windowsFileError("remove", path, GetLastError()));
  return ok();
}

Status makeDirs(const std::filesystem::path& path, mode_t) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    // The root ("C:", "\") exists; only folders below it are made.
    if (!partial.has_relative_path()) continue;
    if (CreateDirectoryW(partial.wstring().c_str(), nullptr)) continue;
    DWORD e = GetLastError();
    DWORD attrs = GetFileAttributesW(partial.wstring().c_str());
    if (e == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
    return fail(e == ERROR_ALREADY_EXISTS ? fileError("mkdir", partial, ENOTDIR) : windowsFileError("mkdir", partial, e));
  }
  return ok();
}

Result<std::unique_ptr<FileLock>> FileLock::tryLock(const std::filesystem::path& path, uint64_t offset, uint64_t length,
                                                    mode_t) {
  HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(windowsFileError("open", path, GetLastError()));
  // A lock of this handle: a second handle of the same file, in this process or another,
  // cannot take an overlapping range. Closing the handle ends it.
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(length), DWORD(length >> 32), &at)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    return fail(windowsFileError("lock", path, e));
  }
  // The class keeps a C runtime descriptor, which owns the handle from here on.
  int fd = ::_open_osfhandle(intptr_t(h), _O_RDWR);
  if (fd < 0) {
    CloseHandle(h);
    return fail(fileError("lock", path, errno));
  }
  return std::unique_ptr<FileLock>(new FileLock(fd, path));
}

FileLock::~FileLock() { ::_close(fd_); }

Result<std::filesystem::path> userConfigDir() {
  // The roaming application data folder (%APPDATA%), which follows the user between machines.
  wchar_t* folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path out = SUCCEEDED(hr) ? std::filesystem::path(folder) : std::filesystem::path();
  CoTaskMemFree(folder);
  if (out.empty()) return fail(windowsError("the roaming application data folder", DWORD(hr)));
  return out;
}

std::filesystem::path tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  std::wstring dir(buf, n);
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();  // "C:\Users\u\Temp\" ends with one
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> programPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return fail(lastWindowsError("GetModuleFileName"));
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}
