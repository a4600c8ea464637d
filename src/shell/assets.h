// The page's files, compiled into the program and served from memory by the native window
// (custom URI scheme) and by serve mode (HTTP).
//
// The build turns every file of the page's build output into a byte array and one table
// entry; embeddedAssets() returns that table. Everything here is immutable and may be read
// from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// One embedded file: its path relative to the page's root ("index.html", "assets/app.js")
// and its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::span<const uint8_t> bytes;
};

// A file found for a request: its bytes and its MIME type ("text/html; charset=utf-8").
struct Asset {
  std::string_view path;
  std::span<const uint8_t> bytes;
  std::string_view mimeType;
};

// The MIME type of a file by its extension (case-insensitive); text types carry
// "; charset=utf-8". Unknown extensions give "application/octet-stream".
std::string_view mimeTypeFor(std::string_view path);

// A lookup over a set of files.
class AssetTable {
 public:
  static constexpr std::string_view kIndex = "index.html";

  explicit AssetTable(std::span<const EmbeddedFile> files) : files_(files) {}

  // The file for a request path: a leading "/" is ignored, "" means kIndex. Paths are matched
  // exactly (no folder walking, no "..": only the table's own entries can ever be served).
  // Returns false when there is no such file.
  bool find(std::string_view requestPath, Asset* out) const;

  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  std::span<const EmbeddedFile> files_;
};

// The page compiled into this program (defined by the generated source).
std::span<const EmbeddedFile> embeddedAssets();
