// The system programs that the network helper runs (ip, nmcli, dhclient). The helper runs as
// root, so it never takes a program from PATH: each one comes from the usual places.
// Thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The first of `candidates` that is executable, else the first of them (whose start then
// fails with the system's message).
std::string systemProgram(std::initializer_list<const char*> candidates);

// Runs `path` with `args` and answers its standard output. A failure to start or an exit
// other than 0 is "网卡设置失败：<name args>：<what the program said, or its exit status>".
Result<std::string> runSystemTool(std::string_view name, const std::string& path, const std::vector<std::string>& args);
