/*
 * Builds CSV text by appending to the caller's string; the line writer places the commas and
 * leaves quoting to the field writer.
 */
#include "base/csv.h"

void appendCsvField(std::string& out, std::string_view field) {
  const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos || field.starts_with(' ');
  if (!quoted) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (char c : field) {
    // With the outer quotes, a"b is written as "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void appendCsvLine(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view f : fields) {
    if (!first) out.push_back(',');
    appendCsvField(out, f);
    first = false;
  }
  out.push_back('\n');
}
