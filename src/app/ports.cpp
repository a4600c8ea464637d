/*
 * Builds port lists for the page. sortPorts turns the system's port records into options ordered
 * by portNameBefore, which tries whole COM numbers first, then trailing numbers after equal text,
 * then plain bytes. withExtraPorts appends announced devices without sorting, so they stay at the
 * end.
 */
#include "app/ports.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// A whole text as a decimal integer: an optional sign, at least one digit, within 64 bits.
std::optional<int64_t> parseDecimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // std::from_chars takes a leading minus but no plus; "+-5" has already failed the digit check.
  if (s[0] == '+') s.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The number of a COM name ("com10" → 10); a name without the COM prefix parses as a whole.
std::optional<int64_t> comNumber(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::string_view rest = upper;
  if (rest.size() > 2 && rest.starts_with("COM")) rest.remove_prefix(3);
  return parseDecimal(rest);
}

// Splits a name into its text and its trailing run of digits ("/dev/ttyUSB10" → "/dev/ttyUSB",
// "10").
std::pair<std::string_view, std::string_view> splitTrailingNumber(std::string_view name) {
  size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  return {name.substr(0, start), name.substr(start)};
}

// Compares two digit runs by value, however long they are: <0, 0 or >0.
int compareDigits(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view d) {
    while (d.size() > 1 && d[0] == '0') d.remove_prefix(1);
    return d;
  };
  a = strip(a);
  b = strip(b);
  // Without leading zeros the longer run is the larger number: "007" against "10" becomes "7"
  // against "10", so -1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

void to_json(Json& j, const PortOption& p) { j = Json{{"Description", p.Description}, {"Name", p.Name}}; }

bool portNameBefore(const std::string& a, const std::string& b) {
  auto na = comNumber(a);
  auto nb = comNumber(b);
  // COM3 and com3 are equal here, neither before the other, so sortPorts keeps their given order.
  if (na && nb) return *na < *nb;
  auto [textA, digitsA] = splitTrailingNumber(a);
  auto [textB, digitsB] = splitTrailingNumber(b);
  if (!digitsA.empty() && !digitsB.empty() && textA == textB) {
    // Equal values such as ttyS01 and ttyS1 fall through to the byte comparison.
    if (int order = compareDigits(digitsA, digitsB); order != 0) return order < 0;
  }
  return a < b;
}

std::vector<PortOption> withExtraPorts(std::vector<PortOption> listed, std::string_view extra) {
  while (!extra.empty()) {
    const size_t colon = extra.find(':');
    const std::string path(extra.substr(0, colon));
    // The last path has no colon; npos + 1 would wrap to 0 and repeat the same text forever.
    extra = colon == std::string_view::npos ? std::string_view() : extra.substr(colon + 1);
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    // The list grows as paths are added, so a repeated path is added once. Names are compared as
    // text: a link and its target both stay.
    if (std::any_of(listed.begin(), listed.end(), [&](const PortOption& p) { return p.Name == path; })) continue;
    listed.push_back(PortOption{path, kExtraPortDescription});
  }
  return listed;
}

std::vector<PortOption> sortPorts(const std::vector<SerialPortInfo>& ports) {
  std::vector<PortOption> out;
  out.reserve(ports.size());
  for (const auto& port : ports) {
    PortOption option{port.name, port.description};
    // Insertion from the back: COM2 passes COM10 in {COM1, COM10}, stops at COM1 and lands at
    // index 1. std::sort would need a strict weak ordering, which portNameBefore does not give.
    size_t at = out.size();
    while (at > 0 && portNameBefore(option.Name, out[at - 1].Name)) --at;
    out.insert(out.begin() + ptrdiff_t(at), std::move(option));
  }
  return out;
}
