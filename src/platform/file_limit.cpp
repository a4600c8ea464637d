/*
 * Reads the soft descriptor limit and raises it to the hard one, reporting what the system says
 * afterwards.
 */
#include "platform/file_limit.h"

#include <sys/resource.h>

#include <limits>

namespace {

size_t asSize(rlim_t value) {
  if (value == RLIM_INFINITY || value > std::numeric_limits<size_t>::max()) return std::numeric_limits<size_t>::max();
  return size_t(value);
}

}  // namespace

size_t raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return openFileLimit();
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    // The result can be ignored: the limit is read again below, so a refusal returns the old
    // value.
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return openFileLimit();
}

size_t openFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return asSize(limit.rlim_cur);
}
