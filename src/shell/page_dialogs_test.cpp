/*
 * Plays the page's part against PageDialogs. A chooser call blocks on a thread of its own, the
 * recorded "dialog-request" event yields the request's ID, and upload() or answer() with that ID
 * lets the call return its path, or "" for a cancel. Uploads land below a temporary folder, where
 * the tests inspect names, permissions and clean-up. The last two tests call listFolder and
 * uploadFileName directly, with no dialog open.
 */
#include "shell/page_dialogs.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/recording_events_testing.h"
#include "base/temp_dir_testing.h"
#include "platform/files.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kBound = 5s;

// PageDialogs with a recording page: `pages` says how many pages are there.
struct Fixture {
  TempDir dir{"rcu-page-dialogs-"};
  RecordingEvents events;
  QueuedDialogs boxes;
  // Atomic because a chooser's thread may read it through the callback while the test thread
  // changes it.
  std::atomic<size_t> pages{1};
  // Declared last: its callbacks use the members above, so it must be built after them and
  // destroyed before them. The cap of 10 bytes lets short literals go over it.
  PageDialogs dialogs{PageDialogs::Options{
      .uploadRoot = dir.path() / "uploads",
      .emit = [this](std::string_view name, const Json& args) { events.event(name, args); },
      .pages = [this] { return pages.load(); },
      .messageBoxes = &boxes,
      .maxUploadBytes = 10,
  }};

  // Opens a chooser of `kind` on a thread of its own and waits until the page was asked;
  // returns the answer to come and the request's id.
  std::pair<std::future<Result<std::string>>, int64_t> open(std::string kind) {
    // Counted before the chooser starts, so that the wait below skips requests of earlier dialogs
    // and cannot return a stale ID.
    const size_t from = events.size();
    // The chooser blocks until it is answered, and the answer comes from the test's own thread; a
    // deferred task would not even start before get().
    auto answer = std::async(std::launch::async, [this, kind] {
      FileDialogOptions o{.title = "选择固件文件", .defaultFilename = "a.txt", .filters = {{"固件文件", "*.hex;*.bin"}}};
      return kind == "open" ? dialogs.openFile(o) : kind == "save" ? dialogs.saveFile(o) : dialogs.chooseFolder(o);
    });
    const Json request = events.waitFor("dialog-request", [](const Json&) { return true; }, kBound, from);
    // A null request means that none came within kBound; the ID is then -1, which is below the
    // real ones the tests expect.
    return {std::move(answer), request.is_null() ? -1 : request.at(0).at("ID").get<int64_t>()};
  }
};

std::string b64(std::string_view text) { return base64Encode(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())); }

TEST(PageDialogs, OpenTakesTheUploadedCopyUnderItsOwnName) {
  Fixture f;
  auto [answer, id] = f.open("open");
  ASSERT_GT(id, 0);
  const Json request = f.events.args("dialog-request").back().at(0);
  EXPECT_EQ(request.at("Kind"), "open");
  EXPECT_EQ(request.at("Title"), "选择固件文件");
  EXPECT_EQ(request.at("Filters"), Json::parse(R"([{"Name":"固件文件","Pattern":"*.hex;*.bin"}])"));

  // Five bytes at offset 0, so the next chunk has to start at 5. The Windows path is cut down to
  // relay.BIN, with its case kept.
  ASSERT_TRUE(f.dialogs.upload(id, "C:\\fw\\relay.BIN", 0, b64("01234"), false));
  // Offset 3 lies inside the bytes already received. The refusal must not spoil the upload: the
  // next chunk still continues at 5.
  EXPECT_FALSE(f.dialogs.upload(id, "relay.BIN", 3, b64("x"), false)) << "a chunk must follow the last";
  // 5 + 3 = 8 bytes stay below the cap of 10, and the last-chunk flag releases the waiting
  // openFile().
  ASSERT_TRUE(f.dialogs.upload(id, "relay.BIN", 5, b64("567"), true));
  ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
  const Result<std::string> path = answer.get();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(std::filesystem::path(*path).filename(), "relay.BIN");
  // Two steps up from the file: a copy sits in a folder of its own below uploads, which lets it
  // keep its plain name.
  EXPECT_EQ(std::filesystem::path(*path).parent_path().parent_path(), f.dir.path() / "uploads");
  EXPECT_EQ(*readFile(*path), "01234567");
  struct stat st{};
  ASSERT_EQ(::stat((f.dir.path() / "uploads").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the upload folder is the program's own";
  EXPECT_EQ(f.events.args("dialog-done").back(), Json::array({id}));
}

TEST(PageDialogs, RefusesUploadsThatCannotBeKept) {
  Fixture f;
  auto [answer, id] = f.open("open");
  // 12 bytes against the cap of 10.
  EXPECT_FALSE(f.dialogs.upload(id, "big.bin", 0, b64("0123456789AB"), true)) << "over the cap";
  EXPECT_FALSE(f.dialogs.upload(id, "a.bin", 0, "not base64!", true));
  EXPECT_FALSE(f.dialogs.upload(id, "..", 0, b64("1"), true));
  EXPECT_FALSE(f.dialogs.answer(id, "/tmp/x.bin")) << "an open dialog takes an upload, not a path";
  // A timeout is the wanted result here, so the wait is short: none of the refusals may end the
  // chooser.
  EXPECT_EQ(answer.wait_for(10ms), std::future_status::timeout) << "still open after the refusals";
  // The empty answer is a cancel, which an open dialog accepts although it refuses a path.
  ASSERT_TRUE(f.dialogs.answer(id, ""));
  EXPECT_EQ(*answer.get(), "");
  EXPECT_FALSE(f.dialogs.upload(id, "a.bin", 0, b64("1"), true)) << "closed";
}

TEST(PageDialogs, KeepsOnlyTheNewestUploadedCopies) {
  Fixture f;
  // A second PageDialogs, because the fixture's own does not set keptUploads; it shares the
  // fixture's event record and folder.
  PageDialogs dialogs{PageDialogs::Options{
      .uploadRoot = f.dir.path() / "uploads",
      .emit = [&f](std::string_view name, const Json& args) { f.events.event(name, args); },
      .pages = [] { return size_t(1); },
      .messageBoxes = &f.boxes,
      .keptUploads = 2,
  }};
  std::vector<std::string> copies;
  // The name doubles as the content, so reading a copy back shows which upload it was. With two
  // kept, the third upload pushes out a.bin.
  for (std::string name : {"a.bin", "b.bin", "c.bin"}) {
    const size_t from = f.events.size();
    auto answer = std::async(std::launch::async, [&] { return dialogs.openFile(FileDialogOptions{}); });
    const Json request = f.events.waitFor("dialog-request", [](const Json&) { return true; }, kBound, from);
    ASSERT_FALSE(request.is_null());
    const int64_t id = request.at(0).at("ID").get<int64_t>();
    ASSERT_TRUE(dialogs.upload(id, name, 0, b64(name), true));
    ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
    copies.push_back(*answer.get());
  }
  EXPECT_FALSE(std::filesystem::exists(copies[0])) << "the oldest copy goes";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(copies[0]).parent_path())) << "with its folder";
  EXPECT_EQ(*readFile(copies[1]), "b.bin");
  EXPECT_EQ(*readFile(copies[2]), "c.bin");
}

TEST(PageDialogs, AFailedUploadLeavesNoFolderBehind) {
  Fixture f;
  auto [answer, id] = f.open("open");
  ASSERT_TRUE(f.dialogs.upload(id, "a.bin", 0, b64("0123"), false));
  // 4 bytes are stored already and 8 more make 12, over the cap of 10, so the part written by the
  // first chunk has to go too.
  EXPECT_FALSE(f.dialogs.upload(id, "a.bin", 4, b64("456789AB"), true)) << "over the cap";
  std::error_code ec;
  // The uploads folder itself must remain: for a missing one this overload sets the error code and
  // returns false.
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.path() / "uploads", ec));
  // The failed upload left the dialog open. Without this cancel the future's destructor would wait
  // for the chooser's thread.
  ASSERT_TRUE(f.dialogs.answer(id, ""));
}

TEST(PageDialogs, SaveAndFolderAnswersMustNameAnExistingFolder) {
  Fixture f;
  // The file does not exist yet; a save needs just its folder to be there.
  const std::string inside = (f.dir.path() / "log.txt").string();
  struct Case {
    const char* kind;
    std::string path;
    bool accepted;
  };
  // Refused for a save are a relative path, a path in a missing folder and a path that is itself a
  // folder.
  for (const Case& c : {Case{"save", "log.txt", false}, Case{"save", (f.dir.path() / "no/log.txt").string(), false},
                        Case{"save", f.dir.path().string(), false}, Case{"save", inside, true},
                        Case{"folder", (f.dir.path() / "no").string(), false}, Case{"folder", f.dir.path().string(), true}}) {
    SCOPED_TRACE(c.path);
    auto [answer, id] = f.open(c.kind);
    const Status s = f.dialogs.answer(id, c.path);
    EXPECT_EQ(bool(s), c.accepted);
    // A refused answer keeps the chooser waiting, so it is cancelled here; otherwise get() below
    // would block.
    if (!c.accepted) {
      ASSERT_TRUE(f.dialogs.answer(id, ""));
    }
    EXPECT_EQ(*answer.get(), c.accepted ? c.path : "");
  }
}

TEST(PageDialogs, CancelsWithoutAPageAndAtTheEnd) {
  Fixture f;
  f.pages = 0;
  EXPECT_EQ(*f.dialogs.openFile({}), "") << "nobody to ask";
  EXPECT_TRUE(f.events.args("dialog-request").empty());

  f.pages = 1;
  auto [left, leftId] = f.open("save");
  // No call follows to tell the dialogs about it: the waiting chooser has to notice the count of 0
  // by itself.
  f.pages = 0;  // the last page went away
  ASSERT_EQ(left.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(*left.get(), "");

  f.pages = 1;
  auto [open, openId] = f.open("folder");
  // The page count is still 1, so the "" from saveFile() below is due to closeAll() and not to a
  // missing page.
  f.dialogs.closeAll();
  ASSERT_EQ(open.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(*open.get(), "");
  EXPECT_EQ(*f.dialogs.saveFile({}), "") << "closed for good";
}

TEST(PageDialogs, ListsFoldersFirstAndLeavesHiddenEntriesOut) {
  TempDir dir{"rcu-list-"};
  dir.write("b.hex", Bytes{1});
  // Written to create the folder A; inner.txt must not show up, as the listing covers one level.
  dir.write("A/inner.txt", Bytes{1});
  dir.write(".hidden", Bytes{1});
  auto listing = listFolder(dir.path().string() + "/");
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(listing->Path, dir.path().string());
  EXPECT_EQ(listing->Parent, dir.path().parent_path().string());
  EXPECT_EQ(Json(listing->Entries), Json::parse(R"([{"Folder":true,"Name":"A"},{"Folder":false,"Name":"b.hex"}])"));

  EXPECT_EQ(listFolder("/")->Parent, "") << "the root has no parent";
  EXPECT_FALSE(listFolder("relative/path"));
  EXPECT_FALSE(listFolder((dir.path() / "missing").string()));
}

TEST(PageDialogs, UploadNamesKeepOnlyTheLastComponent) {
  struct Case {
    const char* name;
    const char* kept;  // nullptr: refused
  };
  // Both kinds of slash separate components and the newline is dropped. "dir/" is refused because
  // nothing follows its last slash.
  for (Case c : {Case{"fw.hex", "fw.hex"}, Case{"C:\\fw\\a.BIN", "a.BIN"}, Case{"../../etc/passwd", "passwd"},
                 Case{"a\nb.hex", "ab.hex"}, Case{"..", nullptr}, Case{"dir/", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.name);
    auto kept = uploadFileName(c.name);
    if (c.kept == nullptr) {
      EXPECT_FALSE(kept);
    } else {
      ASSERT_TRUE(kept);
      EXPECT_EQ(*kept, c.kept);
    }
  }
}

}  // namespace
