/*
 * Picks a program from fixed candidate paths and runs it, turning a failed start or a nonzero exit
 * into one error text.
 */
#include "directnet/netadm/system_tool.h"

#include <unistd.h>

#include "base/trim.h"
#include "platform/process.h"

std::string systemProgram(std::initializer_list<const char*> candidates) {
  for (const char* path : candidates) {
    if (::access(path, X_OK) == 0) return path;
  }
  // `candidates` must not be empty, since its first element is read here.
  return *candidates.begin();
}

Result<std::string> runSystemTool(std::string_view name, const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string command(name);
  for (const std::string& arg : args) command += " " + arg;
  auto ran = runProcess(argv);
  if (!ran) return fail(formatMessage("网卡设置失败：%s：%s", command, ran.error().message()));
  if (ran->exitCode != 0) {
    std::string said(trimSpace(ran->err));
    // Trimmed first, so stderr with only whitespace falls back to the exit status.
    return fail(formatMessage("网卡设置失败：%s：%s", command, said.empty() ? ran->status : said));
  }
  return ran->out;
}
