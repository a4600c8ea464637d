/*
 * Converts text between UTF-8 and UTF-16 through the Windows code page calls, and builds Error
 * values from system error numbers. windowsError joins the caller's words with the text from
 * systemText, which goes through narrow, and takes its code from windowsCode.
 */
#include "base/wide.h"

#include <windows.h>

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures and the second fills the string. Passing an explicit length keeps
  // a terminator out of the count; the API rejects length 0, hence the early return above.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

ErrorCode windowsCode(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ErrorCode::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return ErrorCode::AlreadyExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return ErrorCode::SharingViolation;
    default: return ErrorCode::None;
  }
}

std::string systemText(uint32_t code) {
  wchar_t* buf = nullptr;
  // IGNORE_INSERTS leaves placeholders such as %1 in the text, as no arguments are passed. The
  // system allocates the buffer, so it is released with LocalFree once copied.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n > 0 ? std::wstring(buf, n) : std::wstring();
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.' || text.back() == L'\x3002')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

}  // namespace

Error windowsError(std::string_view what, uint32_t code) {
  return Error(windowsCode(code), std::string(what) + ": " + systemText(code));
}

Error lastWindowsError(std::string_view what) { return windowsError(what, GetLastError()); }
