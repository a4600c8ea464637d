// A fresh folder under the system's temporary folder for one test, removed with everything in
// it at the end. Not thread-safe (one owner).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

class TempDir {
 public:
  // The folder is named `prefix` followed by six random characters; path() is empty when it
  // could not be created (the test's first file operation then fails).
  explicit TempDir(std::string_view prefix = "rcu-test-") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
