/*
 * Exercises path lookup on a three-file table built on the stack, then the extension rules on
 * their own. The table only views those arrays, so they are declared before it and outlive it.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace {

TEST(Assets, FindsOnlyTheTablesOwnFiles) {
  const uint8_t html[] = {'<', 'p', '>'};
  const uint8_t js[] = {';'};
  // The upper-case extension separates two rules: the path has to match in case, while its type is
  // found regardless of case.
  const EmbeddedFile files[] = {{"index.html", html}, {"app.js", js}, {"img/icon.SVG", js}};
  AssetTable table(files);
  struct Case {
    const char* request;
    int file;  // index in `files`, -1: not found
    const char* type;
  } cases[] = {
      {"", 0, "text/html; charset=utf-8"},
      {"/", 0, "text/html; charset=utf-8"},
      {"/index.html", 0, "text/html; charset=utf-8"},
      {"app.js", 1, "text/javascript; charset=utf-8"},
      {"/img/icon.SVG", 2, "image/svg+xml"},
      {"/APP.JS", -1, nullptr},
      {"/./app.js", -1, nullptr},
      {"/../app.js", -1, nullptr},
      {"//app.js", -1, nullptr},
      {"/missing.css", -1, nullptr},
  };
  for (const Case& c : cases) {
    Asset asset;
    bool found = table.find(c.request, &asset);
    ASSERT_EQ(found, c.file >= 0) << c.request;
    // A miss leaves `asset` empty, and -1 is no index into `files`.
    if (!found) continue;
    EXPECT_EQ(asset.path, files[c.file].path) << c.request;
    // Equal data pointers show that the bytes are served in place.
    EXPECT_EQ(asset.bytes.data(), files[c.file].bytes.data()) << c.request;
    EXPECT_EQ(asset.mimeType, c.type) << c.request;
  }
}

TEST(Assets, TypesFollowTheExtension) {
  EXPECT_EQ(mimeTypeFor("app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mimeTypeFor("data.JSON"), "application/json; charset=utf-8");
  EXPECT_EQ(mimeTypeFor("font.woff2"), "font/woff2");
  EXPECT_EQ(mimeTypeFor("icon.png"), "image/png");
  EXPECT_EQ(mimeTypeFor("LICENSE"), "application/octet-stream");
  // The dot is in the folder name, so it must not count as an extension.
  EXPECT_EQ(mimeTypeFor("dir.v1/file"), "application/octet-stream");
}

}  // namespace
