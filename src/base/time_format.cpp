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
  // Thousands of lines a second share their second: its local time is worked out once per
  // second and thread (a change of the zone shows from the next second on).
  thread_local std::chrono::sys_seconds cachedSecond{std::chrono::seconds(-1)};
  thread_local char cachedTime[9];  // "HH:MM:SS"
  const auto second = std::chrono::floor<std::chrono::seconds>(t);
  if (second != cachedSecond) {
    const LocalParts p = localParts(t);
    fmt::format_to_n(cachedTime, sizeof cachedTime, "{:02}:{:02}:{:02}", p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    cachedSecond = second;
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(t - second).count();
  std::string text(cachedTime, 8);
  text += '.';
  text += char('0' + millis / 100);
  text += char('0' + millis / 10 % 10);
  text += char('0' + millis % 10);
  return text;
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
