// Time texts in local time. All functions are safe to call from several threads at once.
#pragma once

#include <chrono>
#include <string>

using SystemTime = std::chrono::system_clock::time_point;

// "14:25:30.042": time of day, 24-hour clock, milliseconds with three digits.
std::string clockText(SystemTime t = std::chrono::system_clock::now());

// "2024-01-31T14:25:30.0421+08:00": RFC 3339 with the zone offset ("Z" for UTC) and a
// fraction of up to nine digits with trailing zeros dropped (none when the fraction is zero).
std::string rfc3339Nano(SystemTime t = std::chrono::system_clock::now());

// "20240131-142530", used in file names.
std::string fileStamp(SystemTime t = std::chrono::system_clock::now());

// "2024-01-31 14:25:30".
std::string dateTimeText(SystemTime t = std::chrono::system_clock::now());
