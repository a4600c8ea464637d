/*
 * Takes one file through opening and two bounded reads, then tries a folder and a missing path.
 * The scratch directory carries the process id, so that test processes running at once do not
 * share files.
 */
#include "base/input_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/system_text_testing.h"
namespace {

std::filesystem::path scratchDir() {
  auto dir = std::filesystem::temp_directory_path() / ("input-file-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

TEST(InputFile, ReadsUpToTheLimitAndReportsTheFile) {
  auto dir = scratchDir();
  auto path = (dir / "ten.bin").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened below.
  std::ofstream(path, std::ios::binary) << "0123456789";

  auto file = InputFile::open(path);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->size(), 10u);
  EXPECT_TRUE(file->regular());
  EXPECT_EQ(dateTimeText(file->modified()),
            dateTimeText(std::chrono::file_clock::to_sys(std::filesystem::last_write_time(path))));
  auto head = file->readAtMost(4);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(asText(*head), "0123");
  // Continues at offset 4, where the first read stopped, and ends at the end of the file, well
  // below the limit.
  auto rest = file->readAtMost(100);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(asText(*rest), "456789");

  auto folder = InputFile::open(dir.string());
  ASSERT_TRUE(folder.has_value());
  EXPECT_FALSE(folder->regular());
  // A folder can be opened and described, but reading it is an error.
  EXPECT_FALSE(folder->readAtMost(10).has_value());

  auto missing = InputFile::open((dir / "missing.bin").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorCode::NotFound));
  EXPECT_EQ(missing.error().message(), "open " + (dir / "missing.bin").string() + ": " + missingFileText());
  // Windows removes no folder that holds an open file.
  file = fail("closed");
  folder = fail("closed");
  std::filesystem::remove_all(dir);
}
