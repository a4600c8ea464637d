// A fresh folder under the system's temporary folder for one test, removed with everything in
// it at the end. Not thread-safe (one owner).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "base/bytes.h"

class TempDir {
 public:
  // The folder is named `prefix` followed by random characters; path() is empty when it
  // could not be created (the test's first file operation then fails).
  explicit TempDir(std::string_view prefix = "rcu-test-") {
#ifdef _WIN32
    // No mkdtemp: a random name, taken only when this call created the folder.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      auto candidate = std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` as the file `name` below the folder, creating the folders it names;
  // returns the file's path.
  std::string write(const std::string& name, ByteView content) const {
    const std::filesystem::path file = path_ / name;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    return file.string();
  }
  std::string write(const std::string& name, std::string_view text) const { return write(name, asBytes(text)); }

 private:
  std::filesystem::path path_;
};
