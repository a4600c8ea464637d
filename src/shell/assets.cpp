/*
 * Maps request paths to embedded files and extensions to MIME types, both by walking a small fixed
 * list. A lookup fills in an Asset that views the table's own path and bytes, so no file content
 * is copied.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

std::string_view mimeTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a folder: "dir.v1/file" has no extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  // Takes unsigned char because std::tolower is undefined for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

bool AssetTable::find(std::string_view requestPath, Asset* out) const {
  // Drops one slash only, so "//app.js" becomes "/app.js" and matches no entry.
  if (requestPath.starts_with('/')) requestPath.remove_prefix(1);
  if (requestPath.empty()) requestPath = kIndex;
  for (const EmbeddedFile& f : files_) {
    if (f.path == requestPath) {
      *out = Asset{f.path, f.bytes, mimeTypeFor(f.path)};
      return true;
    }
  }
  return false;
}
