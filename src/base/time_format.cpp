#include "base/time_format.h"

#include <ctime>

#include <fmt/format.h>

namespace {

struct LocalParts {
  std::tm tm{};
  long nanos = 0;
  long utcOffset = 0;  // seconds east of UTC
};

LocalParts localParts(SystemTime t) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  LocalParts p;
  p.nanos = long(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  std::time_t tt = std::time_t(secs.count());
#ifdef _WIN32
  localtime_s(&p.tm, &tt);
  // The local fields read as UTC, less the instant itself, are the zone's offset then.
  std::tm local = p.tm;
  p.utcOffset = long(_mkgmtime(&local) - tt);
#else
  localtime_r(&tt, &p.tm);
  p.utcOffset = p.tm.tm_gmtoff;
#endif
  return p;
}

}  // namespace

std::string clockText(SystemTime t) {
  LocalParts p = localParts(t);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.nanos / 1000000);
}

std::string rfc3339Nano(SystemTime t) {
  LocalParts p = localParts(t);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                                p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  if (p.nanos != 0) {
    std::string frac = fmt::format("{:09}", p.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  long offset = p.utcOffset;
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    out += fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset / 60) % 60);
  }
  return out;
}

std::string fileStamp(SystemTime t) {
  LocalParts p = localParts(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                     p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

std::string dateTimeText(SystemTime t) {
  LocalParts p = localParts(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                     p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}
