/*
 * Exercises ReceiveFile on files in a temporary folder and on a latched one. A typical test
 * prepares the file, starts a session with an opener while holding the control lock, records
 * chunks, and reads the file back after stop or once its content or a report shows up. Errors of
 * the session arrive through a callback into Reports, whose lock and condition variable let the
 * test thread wait for them. The fixture supplies the folder, the recorder and the reports, and
 * ends the session in TearDown.
 */
#include "journal/receive_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/system_text_testing.h"
#include "base/temp_dir_testing.h"
#include "journal/latched_file_testing.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Upper bound of the waits that poll or block; they return as soon as their condition holds, so
// the full time passes just when something is wrong.
constexpr auto kBound = 10s;

// Collects the reports of a session.
struct Reports {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> texts;

  // The callback keeps a pointer to this object, so the object must outlive the session it is
  // handed to.
  ReceiveFile::Report report() {
    return [this](const Error& e) {
      std::lock_guard lock(mu);
      texts.push_back(e.message());
      cv.notify_all();
    };
  }
  bool waitForOne() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kBound, [&] { return !texts.empty(); });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return texts;
  }
};

class ReceiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Ends the session while reports_ still exists: members are destroyed in reverse order, so
  // reports_ goes before recorder_.
  void TearDown() override { (void)recorder_.stop(); }

  void start(ReceiveFile::Opener opener) {
    // The lock is a local, held across startLocked and released on return, so that record and stop
    // run without it.
    auto control = recorder_.lockControl();
    recorder_.startLocked(std::move(opener), reports_.report());
  }
  // Polls the whole file. An unreadable or missing file counts as empty, so waiting for "" would
  // also succeed without a file.
  bool waitForContent(const std::string& expected) {
    auto end = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < end) {
      if (readFile(path_).value_or("") == expected) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Declared first because dir_ and path_ are built from it.
  TempDir tmp_{"rcu-receive-test-"};
  const fs::path dir_ = tmp_.path();
  const fs::path path_ = dir_ / "receive.bin";
  ReceiveFile recorder_;
  Reports reports_;
};

TEST_F(ReceiveFileTest, AppendsEveryChunkAndStopWritesTheRest) {
  // Starts with content, so that a prepare or an opener that truncates shows up in the comparison.
  ASSERT_TRUE(writeFile(path_, "existing|"));
  ASSERT_TRUE(ReceiveFile::prepare(path_));
  EXPECT_EQ(readFile(path_).value(), "existing|") << "prepare truncated the file";

  recorder_.record(asBytes("before start|"));  // no session: dropped
  start(ReceiveFile::appendTo(path_));
  std::string expected = "existing|";
  // Each chunk carries its number, so a lost, doubled or swapped chunk changes the text.
  for (int i = 0; i < 200; ++i) {
    std::string chunk = fmt::format("chunk {}|", i);
    recorder_.record(asBytes(chunk));
    recorder_.record({});  // empty chunks are ignored
    expected += chunk;
  }
  ASSERT_TRUE(recorder_.stop());
  EXPECT_EQ(readFile(path_).value(), expected) << "stop returned before the queue was in the file";

  recorder_.record(asBytes("after stop"));
  // Gives a chunk wrongly accepted after stop two batch intervals to reach the file.
  std::this_thread::sleep_for(2 * ReceiveFile::kBatchInterval);
  EXPECT_EQ(readFile(path_).value(), expected);
  EXPECT_TRUE(reports_.all().empty());
}

TEST_F(ReceiveFileTest, PrepareCreatesOwnerOnlyFileOrFails) {
  ASSERT_TRUE(ReceiveFile::prepare(path_));
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
#ifndef _WIN32
  // Windows files take their folder's access rules instead of a mode.
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  Status s = ReceiveFile::prepare(dir_ / "missing" / "x.txt");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ErrorCode::NotFound));
}

TEST_F(ReceiveFileTest, FileDeletedWhileRecordingIsReportedOnceAndNotRecreated) {
  ASSERT_TRUE(ReceiveFile::prepare(path_));
  start(ReceiveFile::appendTo(path_));
  recorder_.record(asBytes("first"));
  // "first" must be in the file before the removal; otherwise it could fall into the batch that
  // fails.
  ASSERT_TRUE(waitForContent("first"));

  ASSERT_TRUE(removeFile(path_));
  recorder_.record(asBytes("second"));
  ASSERT_TRUE(reports_.waitForOne());
  recorder_.record(asBytes("third"));
  // Leaves time for "third" to re-create the file or cause a second report.
  std::this_thread::sleep_for(3 * ReceiveFile::kBatchInterval);

  EXPECT_FALSE(fs::exists(path_)) << "the recorder re-created the deleted file";
  auto reports = reports_.all();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(missingFileText()), std::string::npos) << reports[0];
  Status stopped = recorder_.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), reports[0]);
  EXPECT_EQ(reports_.all().size(), 1u);
}

// The queue holds at most 16 MiB (chunk lengths plus 64 bytes each), including the batch being
// written. The chunk that would pass the limit fails the session; what was queued still reaches
// the file and the error is reported once.
TEST_F(ReceiveFileTest, BacklogOverTheLimitStopsRecordingButKeepsWhatWasQueued) {
  auto latch = std::make_shared<LatchedFile::State>();
  stall(*latch);
  // The opener shares the state with the test, which can thus read the content after the file
  // object is gone.
  start([latch] { return Result<std::unique_ptr<WritableFile>>(std::make_unique<LatchedFile>(latch)); });

  const std::string chunk(1000, 'r');
  // With 1000 bytes and 64 of overhead, 16777216 / 1064 gives 15768 accepted chunks, the first one
  // included.
  const size_t expectedAccepted = ReceiveFile::kQueueLimitBytes / (chunk.size() + ReceiveFile::kChunkOverheadBytes);
  recorder_.record(asBytes(chunk));
  ASSERT_TRUE(waitForBlockedWrite(*latch));  // the first batch is held in its write
  // Starts at 1 because the blocked chunk already counts, so 100 chunks in total go past the
  // limit.
  for (size_t i = 1; i < expectedAccepted + 100; ++i) recorder_.record(asBytes(chunk));

  release(*latch);
  ASSERT_TRUE(reports_.waitForOne());
  EXPECT_EQ(reports_.all(), std::vector<std::string>{kReceiveQueueFull});
  // Read as soon as the report arrives, so the report has to come after the queued chunks were
  // written.
  EXPECT_EQ(contentOf(*latch).size(), expectedAccepted * chunk.size());
  Status stopped = recorder_.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), kReceiveQueueFull);
}

// Windows may refuse an open for a moment while another program holds the file; such opens are
// retried for up to a second. Linux never refuses that way, so the opener here does.
TEST_F(ReceiveFileTest, SharingViolationIsRetriedForASecond) {
  struct Case {
    std::chrono::milliseconds heldFor;
    bool written;
  };
  // One hold ends within the second of retries, the other outlasts it.
  for (Case c : {Case{300ms, true}, Case{2000ms, false}}) {
    SCOPED_TRACE(c.heldFor.count());
    ReceiveFile recorder;
    Reports reports;
    ASSERT_TRUE(writeFile(path_, ""));
    // The maximum stands for "no open tried yet".
    std::atomic<std::chrono::steady_clock::time_point> heldUntil{std::chrono::steady_clock::time_point::max()};
    ReceiveFile::Opener real = ReceiveFile::appendTo(path_);
    {
      auto control = recorder.lockControl();
      recorder.startLocked(
          [&]() -> Result<std::unique_ptr<WritableFile>> {
            auto now = std::chrono::steady_clock::now();
            // The hold runs from the first open, not from the start of the case: with 300ms, opens
            // before that point plus 300ms are refused and later ones reach the real opener.
            if (heldUntil.load() == std::chrono::steady_clock::time_point::max()) heldUntil = now + c.heldFor;
            if (now < heldUntil.load()) return fail(ErrorCode::SharingViolation, kSharingViolation);
            return real();
          },
          reports.report());
    }
    recorder.record(asBytes("data"));
    // Called without waiting, so stop itself has to sit through the retries. It also ends the use
    // of the locals captured by the opener, which are destroyed before recorder.
    Status stopped = recorder.stop();
    EXPECT_EQ(bool(stopped), c.written);
    EXPECT_EQ(readFile(path_).value(), c.written ? "data" : "");
    // Refusals that a later retry overcomes are not reported.
    EXPECT_EQ(reports.all().size(), c.written ? 0u : 1u);
    if (!c.written) {
      EXPECT_EQ(reports.all()[0], kSharingViolation);
    }
  }
}

TEST_F(ReceiveFileTest, StopWithoutSessionAndRestart) {
  EXPECT_TRUE(recorder_.stop());
  ASSERT_TRUE(ReceiveFile::prepare(path_));
  start(ReceiveFile::appendTo(path_));
  recorder_.record(asBytes("one|"));
  ASSERT_TRUE(recorder_.stop());
  // Starts again without prepare, so the second session has to append to what the first one left.
  start(ReceiveFile::appendTo(path_));
  recorder_.record(asBytes("two"));
  ASSERT_TRUE(recorder_.stop());
  EXPECT_EQ(readFile(path_).value(), "one|two");
}

}  // namespace
