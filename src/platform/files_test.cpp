/*
 * Exercises the file functions on real files in a temporary folder, then the lookups of the system
 * folders, and last BufferedWriter on top of a file kept in memory. FilesTest supplies the folder
 * and helpers to list it and check permissions. ScopedEnv swaps environment variables for the
 * folder tests and puts them back, and RecordingFile shows which blocks BufferedWriter passes on.
 * Checks that depend on permission modes, fork or the environment differ between Windows and
 * POSIX.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>

#include "base/system_text_testing.h"
#include "base/temp_dir_testing.h"
#include "platform/buffered_writer.h"

namespace {

namespace fs = std::filesystem;

// googletest builds a new fixture for each test, so every test starts with its own folder and sees
// no files of another.
class FilesTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body. With an empty `dir_` the paths would be relative and
  // the tests would write into the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // A directory iterator has no defined order; sorting lets the result be compared with a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Permission modes exist on POSIX only; Windows files take their folder's access rules.
  static void expectMode(const fs::path& p, unsigned mode) {
#ifdef _WIN32
    (void)p, (void)mode;
#else
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Masks out the file type bits that st_mode also holds. The umask applies when a file is
    // created, so the modes expected here must survive it: 0640 stays 0640 under 022 but becomes
    // 0600 under 077.
    EXPECT_EQ(st.st_mode & 0777, mode) << p;
#endif
  }

  TempDir tmp_{"rcu-files-test-"};
  // Initialised from `tmp_`, so it has to stay declared after it.
  const fs::path dir_ = tmp_.path();
};

TEST_F(FilesTest, ReadMissingFileIsRecognisable) {
  auto r = readFile(dir_ / "missing.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorCode::NotFound));
  // The operation is "open" because a missing file already fails there, before a read is tried.
  EXPECT_EQ(r.error().message(), "open " + (dir_ / "missing.json").string() + ": " + missingFileText());
  EXPECT_FALSE(Error("something else").is(ErrorCode::NotFound));
}

TEST_F(FilesTest, WriteAndReadBackBinaryContent) {
  // The length is given because the content holds a NUL byte, where a plain C string would end
  // after "a".
  std::string data("a\0b\xff\n", 5);
  ASSERT_TRUE(writeFile(dir_ / "f", data, 0640));
  EXPECT_EQ(readFile(dir_ / "f").value(), data);
  expectMode(dir_ / "f", 0640);
  ASSERT_TRUE(writeFile(dir_ / "f", "short"));
  EXPECT_EQ(readFile(dir_ / "f").value(), "short");
}

// A reader's limit: a file beyond it is refused before it is taken into memory, however large.
TEST_F(FilesTest, ReadWithALimitAndCopyPieceByPiece) {
  // At 65536 bytes a piece, that is three full pieces and one of 3392 bytes.
  const std::string big(200'000, 'x');  // several read pieces
  ASSERT_TRUE(writeFile(dir_ / "big", big));
  // The limit is inclusive: a file of exactly that size passes, and one byte less refuses it
  // below.
  EXPECT_EQ(readFile(dir_ / "big", big.size()).value(), big);
  auto over = readFile(dir_ / "big", big.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is(ErrorCode::TooLarge));
  EXPECT_EQ(over.error().message(), "read " + (dir_ / "big").string() + ": File too large");

  auto copy = openWritable(dir_ / "copy", OpenMode::CreateNew);
  ASSERT_TRUE(copy);
  ASSERT_TRUE(copyInto(dir_ / "big", **copy));
  ASSERT_TRUE((*copy)->close());
  EXPECT_EQ(readFile(dir_ / "copy").value(), big);
  // `copy` is closed by now, yet the error is about the source: it is opened before anything is
  // written to the target.
  EXPECT_TRUE(copyInto(dir_ / "missing", **copy).error().is(ErrorCode::NotFound));
}

// Only the writer's own names, only when old enough: a young one may be a save under way.
TEST_F(FilesTest, StaleTempFilesAreRemovedAndEverythingElseStays) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Each row that stays breaks one rule: ".485-17" is too young, ".485-" has no number,
  // ".485-12ab" and ".485-12.bak" go on after the digits, and the last two lack the prefix,
  // "485-settings.json" only by its leading dot.
  struct Case {
    std::string name;
    bool isOld;
    bool removed;
  } cases[] = {
      {".485-2648109375", true, true},  {".485-17", false, false}, {".485-", true, false},
      {".485-12ab", true, false},       {".485-12.bak", true, false}, {"485-settings.json", true, false},
      {".rcu-log-99", true, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFile(dir_ / c.name, "x"));
    if (c.isOld) fs::last_write_time(dir_ / c.name, old);
  }
  // The name fits and, where folders can be dated, so does the age; then only the check for a
  // regular file keeps it.
  fs::create_directory(dir_ / ".485-55");
  std::error_code folderAge;  // the C runtime of Windows cannot date a folder: there it stays young
  fs::last_write_time(dir_ / ".485-55", old, folderAge);

  removeStaleTempFiles(dir_, ".485-", std::chrono::minutes(10));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ / ".485-55")) << "folders are never removed";
  removeStaleTempFiles(dir_ / "missing", ".485-", std::chrono::minutes(10));  // nothing to do, no failure
}

TEST_F(FilesTest, ReplaceFileLeavesOnlyTheNewContent) {
  ASSERT_TRUE(writeFile(dir_ / "backup.json", "old"));
  ASSERT_TRUE(replaceFile(dir_ / "backup.json", "new", "backup-"));
  EXPECT_EQ(readFile(dir_ / "backup.json").value(), "new");
  EXPECT_EQ(names(), std::vector<std::string>{"backup.json"});  // no temporary file left
  // The old file was created with the default 0644: the replacement brings the mode of its
  // temporary file and does not take over that of the file it replaces.
  expectMode(dir_ / "backup.json", 0600);

  // A rename that fails (the target is a non-empty folder) keeps the old target and removes the
  // temporary file.
  fs::create_directories(dir_ / "taken" / "x");
  Status s = replaceFile(dir_ / "taken", "data", "taken-");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("rename"), std::string::npos) << s.error().message();
  EXPECT_EQ(names(), (std::vector<std::string>{"backup.json", "taken"}));

  // Fails while creating the temporary file, which would go into the same missing folder. That
  // error is not one createTempFile retries.
  Status missing = replaceFile(dir_ / "no-such-dir" / "f", "data", "f-");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorCode::NotFound));
}

TEST_F(FilesTest, OpenModes) {
  // An early return needs no close(): the destructor of the file does it.
  auto write = [](const fs::path& p, OpenMode how, std::string_view data) -> Status {
    auto f = openWritable(p, how);
    if (!f) return fail(f.error());
    if (Status s = (*f)->write(asBytes(data)); !s) return s;
    return (*f)->close();
  };
  const fs::path p = dir_ / "f";
  // The steps build on each other: the file must still be missing here, and each later write adds
  // to or replaces what the one before left.
  EXPECT_TRUE(write(p, OpenMode::AppendExisting, "x").error().is(ErrorCode::NotFound));
  EXPECT_FALSE(fs::exists(p)) << "AppendExisting created the file";
  ASSERT_TRUE(write(p, OpenMode::CreateNew, "one"));
  // The refused "two" must not reach the file either, which the content read back below confirms.
  EXPECT_FALSE(write(p, OpenMode::CreateNew, "two"));
  ASSERT_TRUE(write(p, OpenMode::Append, "+two"));
  ASSERT_TRUE(write(p, OpenMode::AppendExisting, "+three"));
  EXPECT_EQ(readFile(p).value(), "one+two+three");
  ASSERT_TRUE(write(p, OpenMode::Truncate, "four"));
  EXPECT_EQ(readFile(p).value(), "four");

  auto f = openWritable(dir_ / "g", OpenMode::Append);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->close());
  // The first close() gave up the handle, so this call and the write after it are refused by the
  // object itself.
  EXPECT_FALSE((*f)->close());
  EXPECT_FALSE((*f)->write(asBytes("late")));
}

TEST_F(FilesTest, TempFileNamesFollowThePattern) {
  auto a = createTempFile(dir_, "vxa-network-helper-*.ps1");
  auto b = createTempFile(dir_, "vxa-network-helper-*.ps1");
  ASSERT_TRUE(a && b);
  // Holds even if the same random number came up twice: the first file still exists, so CreateNew
  // would refuse its name and another number would be drawn.
  EXPECT_NE(a->path, b->path);
  EXPECT_TRUE(std::regex_match(a->path.filename().string(), std::regex(R"(vxa-network-helper-[0-9]+\.ps1)")))
      << a->path;
  EXPECT_EQ(a->path.parent_path(), dir_);
  expectMode(a->path, 0600);
  // Without "*" the whole pattern is the prefix and the number comes last.
  auto c = createTempFile(dir_, "backup-");
  ASSERT_TRUE(c);
  EXPECT_TRUE(std::regex_match(c->path.filename().string(), std::regex("backup-[0-9]+"))) << c->path;
}

TEST_F(FilesTest, MakeDirsCreatesParentsWithTheMode) {
  fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(makeDirs(deep, 0700));
  EXPECT_TRUE(fs::is_directory(deep));
  // Checks the topmost new folder, since the mode applies to the parents as well as to the last
  // one.
  expectMode(dir_ / "a", 0700);
  EXPECT_TRUE(makeDirs(deep, 0700)) << "an existing folder is fine";
  ASSERT_TRUE(writeFile(dir_ / "file", ""));
  // "file" exists but is no folder, so the walk stops there and "sub" is never tried.
  EXPECT_FALSE(makeDirs(dir_ / "file" / "sub"));
}

TEST_F(FilesTest, ByteRangeLockFailsAtOnceWhileHeld) {
  const fs::path p = dir_ / "owner.lock";
  // The defaults lock one byte at offset 0, although the new file is empty.
  auto first = FileLock::tryLock(p);
  ASSERT_TRUE(first) << first.error().message();
  expectMode(p, 0600);

  // Another open file description in this process.
  auto second = FileLock::tryLock(p);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("owner.lock"), std::string::npos) << second.error().message();

#ifndef _WIN32
  // Another process.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child opens the file anew and so asks with a description of its own; the inherited one
  // already holds the lock. Exit code 0 means refused. _exit leaves without running the test
  // program's exit handlers a second time.
  if (pid == 0) ::_exit(FileLock::tryLock(p) ? 1 : 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";
#endif

  // Another byte is free.
  EXPECT_TRUE(FileLock::tryLock(p, 1, 1));

  // Destroys the FileLock itself, as `->` reaches the unique_ptr inside the Result. That closes
  // the file and ends the lock.
  first->reset();
  EXPECT_TRUE(FileLock::tryLock(p)) << "the lock outlived its owner";
  EXPECT_TRUE(fs::exists(p)) << "the lock file is never deleted";
}

#ifdef _WIN32
TEST(SystemFolders, RoamingAppDataTempDirAndProgramPath) {
  auto dir = userConfigDir();
  ASSERT_TRUE(dir) << dir.error().message();
  const char* appData = std::getenv("APPDATA");
  // Checked first because a path must not be built from a null pointer.
  ASSERT_NE(appData, nullptr);
  EXPECT_EQ(*dir, fs::path(appData));

  EXPECT_TRUE(tempDir().is_absolute()) << tempDir();
  EXPECT_TRUE(fs::is_directory(tempDir())) << tempDir();
  // A path that ends with a separator has an empty filename().
  EXPECT_NE(tempDir().filename(), "") << "no separator at the end";

  auto exe = programPath();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_EQ(exe->filename(), "platform_test.exe");
  EXPECT_TRUE(exe->is_absolute());
}
#else
// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps only the pointer to the name, so the name must outlive the object; the tests pass
  // literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string because setenv may invalidate what getenv returned. Without an old
    // value `old_` stays empty, and the destructor then unsets the variable instead of setting it
    // to "".
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SystemFolders, UserConfigDir) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;  // nullptr: an error
  };
  // In order: the absolute folder wins, then unset, relative and empty values each fall back to
  // $HOME/.config, and with neither variable there is an error.
  for (Case c : {Case{"/xdg/config", "/home/u", "/xdg/config"}, Case{nullptr, "/home/u", "/home/u/.config"},
                 Case{"relative", "/home/u", "/home/u/.config"}, Case{"", "/home/u", "/home/u/.config"},
                 Case{nullptr, nullptr, nullptr}}) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    // Both live for one round of the loop, so the old values are back before the next case, also
    // when an ASSERT returns early.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg), home("HOME", c.home);
    auto dir = userConfigDir();
    if (c.expected == nullptr) {
      EXPECT_FALSE(dir);
    } else {
      ASSERT_TRUE(dir) << dir.error().message();
      EXPECT_EQ(dir->string(), c.expected);
    }
  }
}

TEST(SystemFolders, TempDirAndProgramPath) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    // Nothing has to exist at that path: the variable's value is returned without a look at the
    // disk.
    EXPECT_EQ(tempDir(), "/var/tmp/x");
  }
  {
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(tempDir(), "/tmp");
  }
  auto exe = programPath();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_EQ(exe->filename(), "platform_test");
  EXPECT_TRUE(exe->is_absolute());
}
#endif

// Keeps every write it is given, or fails them all once told to.
class RecordingFile : public WritableFile {
 public:
  Status write(ByteView data) override {
    if (failing) return fail("disk full");
    // Stores a copy, since the bytes belong to the caller, who may reuse the buffer after the
    // call.
    writes.emplace_back(asText(data));
    return ok();
  }
  Status sync() override { return ok(); }
  Status close() override { return ok(); }

  std::vector<std::string> writes;
  bool failing = false;
};

TEST(BufferedWriter, PassesWholeBlocksAndKeepsTheFirstError) {
  RecordingFile file;
  // Blocks of 4 bytes, small enough to follow each write by hand.
  BufferedWriter w(file, 4);
  ASSERT_TRUE(w.write(asBytes("ab")));
  EXPECT_TRUE(file.writes.empty());
  ASSERT_TRUE(w.write(asBytes("cdefghijk")));  // fills the block, one more whole block, keeps "k"
  // "ab" and the nine new bytes make eleven: "abcd" and "efgh" go out as whole blocks and the
  // three bytes "ijk" wait for flush().
  EXPECT_EQ(file.writes, (std::vector<std::string>{"abcd", "efgh"}));
  EXPECT_EQ(w.buffered(), 3u);
  ASSERT_TRUE(w.flush());
  EXPECT_EQ(file.writes.back(), "ijk");

  file.failing = true;
  // One byte does not fill a block, so this succeeds although the file already fails; the error
  // shows up at the flush.
  ASSERT_TRUE(w.write(asBytes("x")));
  EXPECT_FALSE(w.flush());
  file.failing = false;
  // The file accepts writes again, but the writer must go on reporting its first error: data after
  // a lost piece would leave a gap in the file.
  Status again = w.write(asBytes("yyyyyy"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "disk full");
}

}  // namespace
