/*
 * Runs the network helper program once per request and turns its answer into JSON. A call puts the
 * command line together, feeds the request to the process, and decodes the reply from standard
 * output or, for an elevated run, from a result file that lives just as long as the call. A failed
 * start, a non-zero exit and an unreadable result file each come back as an error.
 */
#include "directnet/netadm_runner.h"

#include <unistd.h>

#include <system_error>

#include "base/trim.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// Removes the result file when the run ends, however it ends.
class ResultFile {
 public:
  static Result<ResultFile> create(const std::filesystem::path& folder) {
    auto made = createTempFile(folder, "vxa-network-result-*.json");
    if (!made) return fail(made.error());
    // Owning the path before the close means that a failed close still removes the file, through
    // the destructor.
    ResultFile file(made->path);
    if (Status closed = made->file->close(); !closed) return fail(closed.error());
    return file;
  }
  // Empties the source's path, so that of the two objects only the new one removes the file.
  ResultFile(ResultFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~ResultFile() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ResultFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

Result<Json> runNetAdm(const NetAdmOptions& options, std::string_view action, const Json& argument, bool elevated) {
  std::vector<std::string> argv;
  if (elevated && ::geteuid() != 0) argv.push_back("pkexec");
  argv.insert(argv.end(), options.prefix.begin(), options.prefix.end());
  argv.push_back(options.helper.string());
  if (options.testInterfaces) argv.push_back("--test-interfaces");

  std::optional<ResultFile> resultFile;
  if (elevated) {
    auto created = ResultFile::create(options.tempFolder.empty() ? tempDir() : options.tempFolder);
    if (!created) return fail(created.error());
    resultFile.emplace(std::move(*created));
    argv.push_back("--result");
    argv.push_back(resultFile->path().string());
  }

  auto ran = runProcess(argv, directRequest(action, argument));
  if (!ran) return fail(wrapf(ran.error(), kDirectRunFailed, "", ran.error()));
  if (ran->exitCode != 0) {
    return fail(errorf(kDirectRunFailed, std::string(trimSpace(ran->err)), ran->status));
  }
  // An elevated run has the file even when pkexec was left out because the process is root
  // already.
  if (!resultFile) return decodeDirectReply(ran->out);
  auto text = readFile(resultFile->path());
  if (!text) return fail(text.error());
  return decodeDirectReply(*text);
}

}  // namespace

DirectRun netAdmRunner(NetAdmOptions options) {
  return [options = std::move(options)](std::string_view action, const Json& argument, bool elevated) {
    return runNetAdm(options, action, argument, elevated);
  };
}

std::filesystem::path defaultNetAdmPath() {
  auto program = programPath();
  return program ? program->parent_path() / "rcu-netadm" : std::filesystem::path("rcu-netadm");
}
