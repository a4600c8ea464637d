// CSV lines as a standard CSV writer makes them: comma-separated fields, a field enclosed in
// double quotes when it contains a comma, a double quote, a carriage return or a line feed, or
// begins with a blank (inner double quotes doubled), each line ended by a line feed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Appends one field (without separator) to `out`.
void appendCsvField(std::string& out, std::string_view field);
// Appends one line of `fields`, with its line feed.
void appendCsvLine(std::string& out, std::initializer_list<std::string_view> fields);
