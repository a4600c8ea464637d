// rcu-netadm [--test-interfaces] [--result FILE] < request
//
// Reads one request on standard input and writes the reply envelope to standard output, or,
// with --result, into FILE: an existing, empty, regular file of the user who asked (the
// runner's result file of an elevated run). Exits 0 once the envelope is written, 1 when it
// cannot be. Runs as root under pkexec; it takes no program from PATH and follows no link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "directnet/netadm/netadm.h"

namespace {

// The user on whose behalf the helper runs: pkexec names the caller.
uid_t callerUid() {
  if (const char* uid = std::getenv("PKEXEC_UID")) return uid_t(std::strtoul(uid, nullptr, 10));
  return ::getuid();
}

bool writeResult(const char* path, const std::string& envelope) {
  int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    std::cerr << "open " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == callerUid() && st.st_size == 0;
  if (!ok) std::cerr << path << ": not the caller's empty result file\n";
  for (size_t written = 0; ok && written < envelope.size();) {
    ssize_t n = ::write(fd, envelope.data() + written, envelope.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::cerr << "write " << path << ": " << std::strerror(errno) << "\n";
      ok = false;
    } else {
      written += size_t(n);
    }
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  LinuxNetworkOptions options;
  const char* resultPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--test-interfaces") {
      options.testInterfaces = true;
    } else if (arg == "--result" && i + 1 < argc) {
      resultPath = argv[++i];
    } else {
      std::cerr << "usage: rcu-netadm [--test-interfaces] [--result FILE] < request\n";
      return 1;
    }
  }
  const std::string request(std::istreambuf_iterator<char>(std::cin), {});
  LinuxNetwork network(options);
  const std::string envelope = netAdmReply(request, network);
  if (resultPath != nullptr) return writeResult(resultPath, envelope) ? 0 : 1;
  std::cout << envelope;
  std::cout.flush();
  return std::cout ? 0 : 1;
}
