#include "journal/session_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <regex>
#include <sstream>

#include "base/json.h"
#include "base/temp_dir_testing.h"
#include "journal/latched_file_testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kBound = 10s;

std::vector<std::string> linesOf(const std::string& content) {
  std::vector<std::string> out;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

Json parsed(const std::string& line) {
  auto j = parseJson(line);
  EXPECT_TRUE(j) << line;
  return j ? *j : Json();
}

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
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          R"re(\{"Time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)","Kind":"info","Text":"plain"\})re")))
      << lines[0];
  EXPECT_NE(lines[1].find(R"(\u003cb\u003e \u0026)"), std::string::npos) << lines[1];
  EXPECT_EQ(parsed(lines[1])["Text"], "quote \" backslash \\ newline \n tag <b> & done");
  EXPECT_EQ(parsed(lines[2])["Kind"], "");
  EXPECT_EQ(j.file->closes, 1);
}

// The queue holds at most 16 MiB of accounted records (kind + text + 128 bytes each), counting
// the batch the stalled writer holds. Refused records are counted in a line that starts the next
// batch; the accepted ones follow in order.
TEST(SessionLog, BurstOverTheLimitWhileTheWriterStalls) {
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
    ASSERT_TRUE(j.log->record("rx", big));
    ASSERT_TRUE(waitForBlockedWrite(*j.file));
    const size_t inflight = 2 + big.size() + SessionLog::kRecordOverheadBytes;

    const size_t each = c.kind.size() + c.textLength + SessionLog::kRecordOverheadBytes;
    const size_t expectedAccepted = (SessionLog::kQueueLimitBytes - inflight) / each;
    const size_t kRefusedTail = 1000;
    size_t accepted = 0, refused = 0;
    std::string text(c.textLength, '0');
    for (size_t i = 0; i < expectedAccepted + kRefusedTail; ++i) {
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
    EXPECT_EQ(refused, kRefusedTail);

    release(*j.file);
    ASSERT_TRUE(j.log->close());
    auto lines = linesOf(contentOf(*j.file));
    ASSERT_EQ(lines.size(), 1 + 1 + accepted);
    EXPECT_EQ(parsed(lines[0])["Text"], big);
    Json drop = parsed(lines[1]);
    EXPECT_EQ(drop["Kind"], "error");
    EXPECT_EQ(drop["Text"], fmt::format("后台日志队列已满，{} 条记录未写入；原始接收与界面缓存继续工作", refused));
    for (size_t i = 0; i < accepted; ++i) {
      if (c.textLength > 0) text = fmt::format("{:0{}}", i, c.textLength);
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
    if (reported.size() == 1) first.set_value();
  });
  // Larger than the write buffer, so the file sees it at once.
  ASSERT_TRUE(j.log->record("rx", std::string(SessionLog::kBufferBytes + 1, 'x')));
  ASSERT_EQ(first.get_future().wait_for(kBound), std::future_status::ready);

  for (int i = 0; i < 3; ++i) {
    Status s = j.log->record("info", "after");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "write /x/j.jsonl: No space left on device");
  }
  Status closed = j.log->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "write /x/j.jsonl: No space left on device");
  EXPECT_EQ(j.log->close().error().message(), closed.error().message());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(reported, std::vector<std::string>{"write /x/j.jsonl: No space left on device"});
  }
  // A handler installed after the error hears of it at once.
  std::string late;
  j.log->setErrorHandler([&](const Error& e) { late = e.message(); });
  EXPECT_EQ(late, "write /x/j.jsonl: No space left on device");
}

TEST(SessionLog, CloseWritesWhatIsQueuedAndThenRefuses) {
  Journal j;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(j.log->record("tx", std::to_string(i)));
  ASSERT_TRUE(j.log->close());
  auto lines = linesOf(contentOf(*j.file));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(parsed(lines[99])["Text"], "99");

  Status late = j.log->record("info", "late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), kJournalClosed);
  EXPECT_TRUE(late.error().is(ErrorCode::Closed));
  EXPECT_TRUE(j.log->close());
  EXPECT_EQ(j.file->closes, 1);
}

TEST(SessionLog, CloseErrorIsTheResult) {
  Journal j;
  j.file->closeError = Error("close /x/j.jsonl: Input/output error");
  std::string reported;
  j.log->setErrorHandler([&](const Error& e) { reported = e.message(); });
  ASSERT_TRUE(j.log->record("info", "x"));
  Status s = j.log->close();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "close /x/j.jsonl: Input/output error");
  EXPECT_EQ(reported, s.error().message());
  EXPECT_EQ(contentOf(*j.file).find("\"x\""), contentOf(*j.file).rfind("\"x\""));
  EXPECT_NE(contentOf(*j.file).find("\"x\""), std::string::npos);
}

TEST(SessionLog, DataReachesTheFileWithinAboutASecond) {
  Journal j;
  ASSERT_TRUE(j.log->record("info", "soon"));
  auto end = std::chrono::steady_clock::now() + kBound;
  while (contentOf(*j.file).empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_NE(contentOf(*j.file).find("soon"), std::string::npos) << "not flushed without close";
}

class SessionLogOpen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir tmp_{"rcu-journal-test-"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(SessionLogOpen, CreatesTheFolderAndANewlyNamedFile) {
  fs::path folder = dir_ / "logs" / "network";
  auto a = SessionLog::open(folder);
  ASSERT_TRUE(a) << a.error().message();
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
  ASSERT_TRUE(writeFile(dir_ / "logs", "a file in the way"));
  auto log = SessionLog::open(dir_ / "logs");
  ASSERT_FALSE(log);
  EXPECT_NE(log.error().message().find("logs"), std::string::npos) << log.error().message();
}

}  // namespace
