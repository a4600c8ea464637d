/*
 * Searches chains of wrapped errors for a code, turns errno values into errors, and adapts message
 * templates to the verbs that fmt's printf understands.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

bool Error::is(ErrorCode code) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code() == code) return true;
  }
  return false;
}

namespace {
ErrorCode errnoCode(int errnum) {
  switch (errnum) {
    case ENOENT: return ErrorCode::NotFound;
    case EEXIST: return ErrorCode::AlreadyExists;
    case EFBIG: return ErrorCode::TooLarge;
    default: return ErrorCode::None;
  }
}
}  // namespace

namespace detail {
std::string normalizeVerbs(std::string_view format) {
  std::string out(format);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '%') continue;
    if (out[i + 1] == '%') {
      // Skips both characters of "%%", so that "%%v" stays an escaped percent sign followed by a
      // plain v.
      ++i;
    } else if (out[i + 1] == 'v' || out[i + 1] == 'w') {
      out[i + 1] = 's';
    }
  }
  return out;
}
}  // namespace detail

Error systemError(std::string_view what, int errnum) {
  char buf[256];
#ifdef _WIN32
  strerror_s(buf, sizeof buf, errnum);
  const char* text = buf;
#else
  // The GNU strerror_r returns the text, which may be a static string instead of buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
#endif
  return Error(errnoCode(errnum), fmt::format("{}: {}", what, text));
}
