/*
 * Exercises SessionLog from record() to the bytes in the file. Many tests write to a LatchedFile,
 * whose shared State lets them stall writes, set write and close errors and read the content back;
 * the tests of open() and of a killed process use real files. Since a background thread does the
 * writing, tests wait for something they can observe, such as a blocked write, a report or text in
 * the file, or call close(), before they check the outcome.
 */
#include "journal/session_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/temp_dir_testing.h"
#include "journal/latched_file_testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 10s;

// A closing line feed adds no extra element: "a\nb\n" gives two lines. Blank lines are kept as
// empty strings, and a last line without its line feed still counts.
std::vector<std::string> linesOf(const std::string& content) {
  std::vector<std::string> out;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a parse failure the test is marked failed and goes on with a default Json.
Json parsed(const std::string& line) {
  auto j = parseJson(line);
  EXPECT_TRUE(j) << line;
  return j ? *j : Json();
}

// The file state is declared before the log because the log's initializer uses it. Destruction
// runs the other way: the log closes and joins its writer first, while this reference still keeps
// the state alive.
struct Journal {
  std::shared_ptr<LatchedFile::State> file = std::make_shared<LatchedFile::State>();
  std::unique_ptr<SessionLog> log = std::make_unique<SessionLog>(std::make_unique<LatchedFile>(file), "/x/j.jsonl");
};

TEST(SessionLog, WritesOneJsonLinePerRecord) {
  Journal j;
  ASSERT_TRUE(j.log->record("info", "plain"));
  ASSERT_TRUE(j.log->record("rx", "quote \" backslash \\ newline \n tag <b> & done"));
  ASSERT_TRUE(j.log->record("", ""));
  ASSERT_TRUE(j.log->close());

  std::string content = contentOf(*j.file);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  auto lines = linesOf(content);
  ASSERT_EQ(lines.size(), 3u);
  // Matches the whole line, which pins the order of the keys and the absence of spaces; the
  // fraction of a second may be missing.
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          R"re(\{"Time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)","Kind":"info","Text":"plain"\})re")))
      << lines[0];
  // Looks at the raw line, since parsing turns the escapes of <, > and & back into the characters
  // and would hide them.
  EXPECT_NE(lines[1].find(R"(\u003cb\u003e \u0026)"), std::string::npos) << lines[1];
  EXPECT_EQ(parsed(lines[1])["Text"], "quote \" backslash \\ newline \n tag <b> & done");
  EXPECT_EQ(parsed(lines[2])["Kind"], "");
  EXPECT_EQ(j.file->closes, 1);
}

// The queue holds at most 16 MiB of accounted records (kind + text + 128 bytes each), counting
// the batch the stalled writer holds. Refused records are counted in a line that starts the next
// batch; the accepted ones follow in order.
TEST(SessionLog, BurstOverTheLimitWhileTheWriterStalls) {
  // An empty record costs just the 128 bytes of overhead; the other case adds 2 bytes of kind and
  // 7 of text, 137 in all.
  struct Case {
    std::string kind;
    size_t textLength;
  };
  for (const Case& c : {Case{"", 0}, Case{"rx", 7}}) {
    SCOPED_TRACE(c.textLength);
    Journal j;
    stall(*j.file);
    // One record larger than the write buffer: the writer takes it and blocks in the file.
    const std::string big(SessionLog::kBufferBytes + 126, 'B');
    // Its size passes kBufferBytes, so record() wakes the writer at once instead of leaving the
    // record for the tick.
    ASSERT_TRUE(j.log->record("rx", big));
    // From here on the big record is alone in its batch. Without the wait, later records could
    // join it and the drop line would not be the second line.
    ASSERT_TRUE(waitForBlockedWrite(*j.file));
    // These bytes stay charged to the limit until the write returns: 2 + 65662 + 128 = 65792.
    const size_t inflight = 2 + big.size() + SessionLog::kRecordOverheadBytes;

    const size_t each = c.kind.size() + c.textLength + SessionLog::kRecordOverheadBytes;
    // For empty records (16777216 - 65792) / 128 = 130558 exactly, so the last one accepted fills
    // the queue right up to the limit, which the strict comparison in recordOwned allows. For 137
    // bytes the division gives 121981 and leaves 27 bytes unused.
    const size_t expectedAccepted = (SessionLog::kQueueLimitBytes - inflight) / each;
    const size_t kRefusedTail = 1000;
    size_t accepted = 0, refused = 0;
    std::string text(c.textLength, '0');
    for (size_t i = 0; i < expectedAccepted + kRefusedTail; ++i) {
      // Pads the index with zeros to the text length, 42 becoming "0000042", so that every record
      // costs the same and its place can be checked afterwards.
      if (c.textLength > 0) text = fmt::format("{:0{}}", i, c.textLength);
      Status s = j.log->record(c.kind, text);
      if (s) {
        ++accepted;
      } else {
        ASSERT_EQ(s.error().message(), kJournalQueueFull);
        ASSERT_TRUE(s.error().is(ErrorCode::QueueFull));
        ++refused;
      }
    }
    EXPECT_EQ(accepted, expectedAccepted);
    // The stalled writer gives no bytes back, so once the queue is full the whole tail is refused.
    EXPECT_EQ(refused, kRefusedTail);

    release(*j.file);
    ASSERT_TRUE(j.log->close());
    auto lines = linesOf(contentOf(*j.file));
    // The big record, the drop line, then the accepted records.
    ASSERT_EQ(lines.size(), 1 + 1 + accepted);
    EXPECT_EQ(parsed(lines[0])["Text"], big);
    // All refusals happened before the release, so the next batch takes the full count in one
    // line.
    Json drop = parsed(lines[1]);
    EXPECT_EQ(drop["Kind"], "error");
    EXPECT_EQ(drop["Text"], fmt::format("后台日志队列已满，{} 条记录未写入；原始接收与界面缓存继续工作", refused));
    for (size_t i = 0; i < accepted; ++i) {
      if (c.textLength > 0) text = fmt::format("{:0{}}", i, c.textLength);
      // Compares the end of the line, because the time at its start differs from run to run.
      std::string tail = fmt::format(R"(,"Kind":"{}","Text":"{}"}})", c.kind, text);
      ASSERT_TRUE(lines[2 + i].ends_with(tail)) << "record " << i << " out of order: " << lines[2 + i];
    }
  }
}

TEST(SessionLog, WriteErrorSticksAndIsReportedOnce) {
  Journal j;
  j.file->writeError = Error("write /x/j.jsonl: No space left on device");
  std::mutex mu;
  std::vector<std::string> reported;
  std::promise<void> first;
  j.log->setErrorHandler([&](const Error& e) {
    std::lock_guard lock(mu);
    reported.push_back(e.message());
    // Setting a promise twice throws, so a repeated report is left to show up in the list instead.
    if (reported.size() == 1) first.set_value();
  });
  // Larger than the write buffer, so the file sees it at once.
  ASSERT_TRUE(j.log->record("rx", std::string(SessionLog::kBufferBytes + 1, 'x')));
  // setError stores the error before it calls the handler, so once this returns the records below
  // are sure to meet it.
  ASSERT_EQ(first.get_future().wait_for(kBound), std::future_status::ready);

  for (int i = 0; i < 3; ++i) {
    Status s = j.log->record("info", "after");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "write /x/j.jsonl: No space left on device");
  }
  Status closed = j.log->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "write /x/j.jsonl: No space left on device");
  // The second call skips the work under call_once and reads the held error again.
  EXPECT_EQ(j.log->close().error().message(), closed.error().message());
  {
    std::lock_guard lock(mu);
    // Attempts to resume at a tick fail while the error is set and leave it held, so setError
    // returns early and the handler is not called again.
    EXPECT_EQ(reported, std::vector<std::string>{"write /x/j.jsonl: No space left on device"});
  }
  // A handler installed after the error hears of it at once.
  std::string late;
  // This call runs the handler on the test's own thread, so the string can be read without a lock.
  j.log->setErrorHandler([&](const Error& e) { late = e.message(); });
  EXPECT_EQ(late, "write /x/j.jsonl: No space left on device");
}

// A full disk that frees up again: the journal refuses and counts records meanwhile, tells the
// handler once, and goes on at a tick once the file takes writes, with a line counting the loss.
// A second failure is told again.
TEST(SessionLog, ResumesWhenTheFileTakesWritesAgain) {
  auto file = std::make_shared<LatchedFile::State>();
  // A tick of 20ms makes the attempts to resume follow quickly.
  SessionLog log(std::make_unique<LatchedFile>(file), "/x/j.jsonl", 20ms);
  std::mutex mu;
  std::condition_variable told;
  std::vector<std::string> reported;
  log.setErrorHandler([&](const Error& e) {
    std::lock_guard lock(mu);
    reported.push_back(e.message());
    told.notify_all();
  });
  auto waitReports = [&](size_t n) {
    std::unique_lock lock(mu);
    return told.wait_for(lock, kBound, [&] { return reported.size() >= n; });
  };
  auto waitContent = [&](std::string_view text) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (contentOf(*file).find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    return contentOf(*file).find(text) != std::string::npos;
  };
  const Error full("write /x/j.jsonl: No space left on device");

  ASSERT_TRUE(log.record("info", "before"));
  // The line must be in the file before the disk "fills"; still in the buffer, it would be
  // discarded with the failed write.
  ASSERT_TRUE(waitContent("before"));
  {
    // The writer thread may be using the file at this moment, so its error is changed under the
    // state's lock.
    std::lock_guard lock(file->mu);
    file->writeError = full;
  }
  // Accepted, because record() just queues it; the failure comes later on the writer thread. The
  // line is lost without being counted.
  ASSERT_TRUE(log.record("error", "lost with the disk"));  // flushed at once: the write fails
  ASSERT_TRUE(waitReports(1));
  // Each refusal adds one to dropped_, which makes the 3 in the resume line below.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(log.record("info", "refused").error().message(), full.message());

  {
    std::lock_guard lock(file->mu);
    file->writeError.reset();
  }
  ASSERT_TRUE(waitContent("日志文件恢复写入"));
  ASSERT_TRUE(log.record("info", "after"));
  ASSERT_TRUE(log.close());
  std::vector<std::string> lines;
  for (const std::string& line : linesOf(contentOf(*file))) {
    // resume() writes a line feed first to end a line that may have been cut short. When nothing
    // was cut, that leaves a blank line, which is skipped here.
    if (!line.empty()) lines.push_back(parsed(line).at("Text").get<std::string>());
  }
  // "lost with the disk" is neither present nor part of the count: it was accepted before the
  // write failed.
  EXPECT_EQ(lines, (std::vector<std::string>{"before", "日志文件恢复写入，此前 3 条记录未写入（" + full.message() + "）",
                                             "after"}));
  std::lock_guard lock(mu);
  EXPECT_EQ(reported, std::vector<std::string>{full.message()});
}

TEST(SessionLog, AFailureAfterResumingIsToldAgain) {
  auto file = std::make_shared<LatchedFile::State>();
  SessionLog log(std::make_unique<LatchedFile>(file), "/x/j.jsonl", 20ms);
  // Atomic because the handler runs on the writer thread while the test polls the count.
  std::atomic<int> told{0};
  log.setErrorHandler([&](const Error&) { ++told; });
  // The second round shows that resuming clears the held error, without which setError would drop
  // the new failure silently.
  for (int failure = 1; failure <= 2; ++failure) {
    {
      std::lock_guard lock(file->mu);
      file->writeError = Error("disk full");
    }
    ASSERT_TRUE(log.record("error", "x"));
    const auto end = std::chrono::steady_clock::now() + kBound;
    while (told < failure && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    // Equality also catches a failure that is told more than once.
    ASSERT_EQ(told, failure);
    {
      std::lock_guard lock(file->mu);
      file->writeError.reset();
    }
    while (!log.record("info", "y") && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(log.record("info", "z")) << "resumed";
  }
}

TEST(SessionLog, CloseWritesWhatIsQueuedAndThenRefuses) {
  Journal j;
  // Small records that ask for no flush, so it falls to close() to bring out whatever is still
  // queued or buffered.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(j.log->record("tx", std::to_string(i)));
  ASSERT_TRUE(j.log->close());
  auto lines = linesOf(contentOf(*j.file));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(parsed(lines[99])["Text"], "99");

  Status late = j.log->record("info", "late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), kJournalClosed);
  EXPECT_TRUE(late.error().is(ErrorCode::Closed));
  // Refusing a late record is not a write error, so the outcome of closing stays a success.
  EXPECT_TRUE(j.log->close());
  EXPECT_EQ(j.file->closes, 1);
}

TEST(SessionLog, CloseErrorIsTheResult) {
  Journal j;
  j.file->closeError = Error("close /x/j.jsonl: Input/output error");
  std::string reported;
  // Written on the writer thread and read after close(), which joins that thread, so no lock is
  // needed.
  j.log->setErrorHandler([&](const Error& e) { reported = e.message(); });
  ASSERT_TRUE(j.log->record("info", "x"));
  Status s = j.log->close();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "close /x/j.jsonl: Input/output error");
  EXPECT_EQ(reported, s.error().message());
  // The first and the last match are the same, so the record was written once. Both searches would
  // also agree when there is no match, which the next check rules out.
  EXPECT_EQ(contentOf(*j.file).find("\"x\""), contentOf(*j.file).rfind("\"x\""));
  EXPECT_NE(contentOf(*j.file).find("\"x\""), std::string::npos);
}

TEST(SessionLog, DataReachesTheFileWithinAboutASecond) {
  Journal j;
  // Neither the kind nor the size asks for an early flush, so the line has to come out with the
  // 1000 ms tick.
  ASSERT_TRUE(j.log->record("info", "soon"));
  auto end = std::chrono::steady_clock::now() + kBound;
  while (contentOf(*j.file).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_NE(contentOf(*j.file).find("soon"), std::string::npos) << "not flushed without close";
}

class SessionLogOpen : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no path is built on an empty folder
  // name.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir tmp_{"rcu-journal-test-"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(SessionLogOpen, CreatesTheFolderAndANewlyNamedFile) {
  // Two levels are missing, so open() has to create the parent as well.
  fs::path folder = dir_ / "logs" / "network";
  auto a = SessionLog::open(folder);
  ASSERT_TRUE(a) << a.error().message();
  // Opened right after the first, probably within the same second, when the random part of the
  // name has to tell the two apart.
  auto b = SessionLog::open(folder);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_NE((*a)->path(), (*b)->path());

  fs::path p = (*a)->path();
  EXPECT_EQ(p.parent_path(), folder);
  EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(communication-\d{8}-\d{6}-\d+\.jsonl)"))) << p;
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE((*a)->record("info", "on disk"));
  ASSERT_TRUE((*a)->close());
  auto content = readFile(p);
  ASSERT_TRUE(content);
  EXPECT_NE(content->find("\"Text\":\"on disk\""), std::string::npos);
}

TEST_F(SessionLogOpen, FailsWhenTheFolderCannotBeMade) {
  // A plain file takes the folder's name, so makeDirs fails and open() returns before it creates a
  // journal or starts a writer.
  ASSERT_TRUE(writeFile(dir_ / "logs", "a file in the way"));
  auto log = SessionLog::open(dir_ / "logs");
  ASSERT_FALSE(log);
  EXPECT_NE(log.error().message().find("logs"), std::string::npos) << log.error().message();
}

// A process killed with SIGKILL right after an error or a Flush::Now line keeps that line and
// every line before it in the file, though the tick (here an hour away) never came.
TEST(SessionLogKill, LinesThatMatterMostSurviveAKillWithoutWaitingForTheTick) {
  const struct {
    const char* kind;
    SessionLog::Flush flush;
  } cases[] = {{"error", SessionLog::Flush::WithTick}, {"info", SessionLog::Flush::Now}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.path() / "journal.jsonl";
    const pid_t child = ::fork();  // the test has no threads of its own yet
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto file = openWritable(path, OpenMode::Truncate);
      // _Exit leaves without running exit handlers or destructors, which belong to the parent's
      // copy of the test.
      if (!file) std::_Exit(1);
      // Built after the fork, since a fork copies just the calling thread and the writer thread
      // has to live in the child.
      SessionLog log(std::move(*file), path.string(), std::chrono::hours(1));
      (void)log.record("info", "an ordinary line");
      (void)log.record(c.kind, "the line that matters", c.flush);
      // Keeps the log from being destroyed: its destructor would close and flush, and the test
      // would pass without the early flush.
      for (;;) ::pause();
    }
    // Waits for the file to hold the line (the writer flushes it), then kills the writer.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    std::string content;
    // If the child fails to open the file, the loop ends at the deadline and the line count below
    // reports it.
    while (content.find("the line that matters") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);  // polls the file: no event tells of a write to it
      content = readFile(path).value_or("");
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Reads again once the child is gone, so the content checked can no longer change.
    content = readFile(path).value_or("");
    const std::vector<std::string> lines = linesOf(content);
    // The ordinary line asked for no flush itself; it is queued ahead of the other and goes out
    // through the same buffer.
    ASSERT_EQ(lines.size(), 2u) << c.kind << ": " << content;
    EXPECT_EQ(parsed(lines[0]).at("Text"), "an ordinary line");
    EXPECT_EQ(parsed(lines[1]).at("Text"), "the line that matters");
  }
}

}  // namespace
