#include "base/error.h"

#include <cstring>

bool Error::is(std::string_view text) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->message() == text) return true;
  }
  return false;
}

namespace detail {
std::string normalizeVerbs(std::string_view format) {
  std::string out(format);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '%') continue;
    if (out[i + 1] == '%') {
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
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(fmt::format("{}: {}", what, text));
}
