/*
 * Drives the App end to end as the page would: each test builds one on a fresh folder, calls its
 * bound methods by name, then checks the returned JSON, the events the shell double kept and the
 * files left on disk. A journal takes part just where a test opens or installs one, and that has
 * to happen before start(). Dialogs answer from a queue, so a path is queued before the call that
 * asks for it, and an empty queue counts as a cancelled dialog. State that no bound method
 * exposes, such as the task slot and the receive recorder, is reached through AppTestPeer.
 */
#include "app/app.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_testing.h"
#include "app/settings.h"
#include "platform/files.h"
#include "platform/ipv4.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A journal file that refuses every write.
class FailingFile : public WritableFile {
 public:
  // Only write fails; sync and close succeed, so "disk full" is the one error text that can
  // surface and the test can compare the whole line.
  Status write(ByteView) override { return fail("disk full"); }
  Status sync() override { return ok(); }
  Status close() override { return ok(); }
};

// A file that cannot be read gives "<missing>" instead of an empty text, so a failed comparison
// tells an absent file from an empty one.
std::string read(const fs::path& p) {
  auto text = readFile(p);
  return text ? *text : "<missing>";
}

// The one journal file in <dir>/logs.
fs::path journalFile(const fs::path& dir) {
  // Returns the first entry, so the result is definite only while the folder holds a single file.
  // An empty folder gives an empty path; a folder that does not exist makes directory_iterator
  // throw.
  for (const auto& e : fs::directory_iterator(dir / "logs")) return e.path();
  return {};
}

// Matches by prefix because the announced line continues with the error's own text.
bool hasLine(const TestShell& shell, std::string_view kind, std::string_view prefix) {
  for (const auto& text : shell.logTexts(kind)) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

TEST(App, BindsTheCoreMethods) {
  TestApp t;
  for (const char* name : {"Ports", "LocalIPs", "ChooseFile", "ExportLog", "LoadSettings", "SaveSettings", "Profiles",
                           "SaveProfiles", "SessionLogInfo", "SetReceiveFile"}) {
    EXPECT_TRUE(t.app.methods().has(name)) << name;
  }
}

TEST(App, LogLinesGoToThePageAndTheJournal) {
  TestApp t;
  t.app.openJournal();
  ASSERT_EQ(t.app.journalOpenError(), "");
  t.start();

  t.app.log("tx", "01 0A FF");
  // A quote, a backslash and a newline each need escaping in JSON; a raw newline would split the
  // journal record over two lines.
  t.app.log("info", "引号\" 反斜杠\\ 换行\n");

  // Each entry is one event's argument array, so line[0] below is the object with Kind, Text and
  // Time.
  auto lines = t.shell.args("log");
  ASSERT_EQ(lines.size(), 2u);
  const Json& line = lines[0];
  ASSERT_EQ(line.size(), 1u) << "one value per log event";
  EXPECT_EQ(line[0].size(), 3u);
  EXPECT_EQ(line[0]["Kind"], "tx");
  EXPECT_EQ(line[0]["Text"], "01 0A FF");
  EXPECT_TRUE(std::regex_match(line[0]["Time"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d)")));

  auto info = t.call("SessionLogInfo");
  ASSERT_TRUE(info);
  fs::path file = journalFile(t.dir.path());
  EXPECT_EQ(info->get<std::string>(), "完整会话日志：" + file.lexically_normal().string() +
                                          "（保存全部原始 TX/RX 与流程；窗口滚动移除不影响此文件）");

  // Closing the journal is the last step of shutdown, so reading after it sees both lines; an
  // earlier read could miss records not yet written.
  t.app.shutdown();
  std::string journal = read(file);
  EXPECT_NE(journal.find(R"("Kind":"tx","Text":"01 0A FF")"), std::string::npos) << journal;
  // The raw string looks for the escaped form: here \n is a backslash and the letter n, not a line
  // break.
  EXPECT_NE(journal.find(R"(引号\" 反斜杠\\ 换行\n)"), std::string::npos) << journal;
}

TEST(App, AJournalThatFailsEveryWriteIsAnnouncedOnce) {
  TestApp t;
  t.app.TestUseJournal(std::make_unique<SessionLog>(std::make_unique<FailingFile>(), "failing.jsonl"));
  t.start();

  // The writer meets the failure at its next flush; from then on every record is refused.
  int logged = 0;
  // The writer fails on its own schedule, so lines are logged every 20 ms until the error shows,
  // for 5 seconds at most. The counter keeps the exact number sent for the comparison below.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!hasLine(t.shell, "error", "自动日志保存失败：") && std::chrono::steady_clock::now() < deadline) {
    t.app.log("info", "line " + std::to_string(logged++));
    std::this_thread::sleep_for(20ms);
  }
  // Four threads log 50 lines each, 200 in all, after the failure is known, so the announcement
  // must stay single under concurrent callers too.
  std::vector<std::jthread> loggers;
  for (int i = 0; i < 4; ++i) {
    loggers.emplace_back([&t] {
      for (int j = 0; j < 50; ++j) t.app.log("rx", "AA 55");
    });
  }
  // Destroying the jthreads joins them, so no line is still on its way when the counts are taken.
  loggers.clear();

  auto errors = t.shell.logTexts("error");
  EXPECT_EQ(errors, std::vector<std::string>{"自动日志保存失败：disk full"}) << "one failure, one line";
  EXPECT_EQ(int(t.shell.logTexts("info").size()), logged) << "every line still reaches the page";
  EXPECT_EQ(t.shell.logTexts("rx").size(), 200u);
}

TEST(App, RunsWithoutAJournalThatCannotBeOpened) {
  TestApp t;
  // A regular file takes the name of the journal folder, so the folder cannot be created and
  // openJournal has to fail.
  ASSERT_TRUE(writeFile(t.dir.path() / "logs", "a file where the folder should be"));
  t.app.openJournal();
  ASSERT_NE(t.app.journalOpenError(), "");
  t.start();
  EXPECT_TRUE(t.shell.events().empty()) << "no line announces it at start";

  auto info = t.call("SessionLogInfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get<std::string>(), "完整会话日志不可用：" + t.app.journalOpenError());

  t.app.log("info", "still shown");
  EXPECT_EQ(t.shell.logTexts("info"), std::vector<std::string>{"still shown"});
  EXPECT_TRUE(t.shell.logTexts("error").empty());
}

TEST(App, EventsGoToTheInstalledSinkElseToTheShell) {
  TestApp t;
  t.app.event("before-startup", Json::array({1}));  // nowhere to go: dropped
  t.start();
  t.app.event("connection", Json::array({true}));
  std::vector<std::string> emitted;
  // The sink joins name and arguments, so "finished" with one text becomes finished["..."]. The
  // shell must still hold just the earlier event, which shows that the sink replaces it and does
  // not copy to it.
  t.app.setEmit([&](std::string_view name, const Json& args) { emitted.push_back(std::string(name) + toJson(args)); });
  t.app.event("finished", Json::array({"任务已停止"}));

  auto shellEvents = t.shell.events();
  ASSERT_EQ(shellEvents.size(), 1u);
  EXPECT_EQ(shellEvents[0].name, "connection");
  EXPECT_EQ(shellEvents[0].args, Json::array({true}));
  EXPECT_EQ(emitted, std::vector<std::string>{"finished[\"任务已停止\"]"});
}

TEST(App, ExportLogWritesTheTextAfterAByteOrderMark) {
  TestApp t;
  t.start();
  // The byte order mark stands in a literal of its own because a hex escape takes in every hex
  // digit that follows: written together, \xBF12 would be read as one escape.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "\xEF\xBB\xBF"},
      {"12:00:00.000 TX 01 0A FF\r\n第二行", "\xEF\xBB\xBF" "12:00:00.000 TX 01 0A FF\r\n第二行"},
  };
  for (const auto& c : cases) {
    fs::path out = t.dir.path() / "export.txt";
    // The old text is longer than either export, so a write that did not truncate would leave a
    // tail and fail the comparison.
    ASSERT_TRUE(writeFile(out, "old content that is longer than the new one"));
    t.shell.dialogs.queuePath(out.string());
    auto r = t.call("ExportLog", Json::array({c.text}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(read(out), c.want);
  }

  auto request = t.shell.dialogs.requests().back();
  EXPECT_EQ(request.kind, "save");
  EXPECT_EQ(request.file.title, "导出通信日志");
  EXPECT_TRUE(std::regex_match(request.file.defaultFilename, std::regex(R"(serial-\d{8}-\d{6}\.txt)")))
      << request.file.defaultFilename;
  ASSERT_EQ(request.file.filters.size(), 1u);
  EXPECT_EQ(request.file.filters[0].displayName, "文本日志");
  EXPECT_EQ(request.file.filters[0].pattern, "*.txt");
}

TEST(App, ExportLogCancelledOrFailedWritesNothing) {
  TestApp t;
  t.start();
  // Cancelling is a success without a value, not an error. The emptiness check works because no
  // journal is opened here, so anything in the folder would come from ExportLog.
  auto r = t.call("ExportLog", Json::array({"text"}));  // empty queue: cancelled
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(fs::is_empty(t.dir.path()));

  t.shell.dialogs.queuePathError(Error("对话框失败"));
  r = t.call("ExportLog", Json::array({"text"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "对话框失败");

  // The parent folder does not exist, so the write fails; the folder staying empty also shows that
  // the parent is not created on the way.
  t.shell.dialogs.queuePath((t.dir.path() / "no-such-folder" / "x.txt").string());
  r = t.call("ExportLog", Json::array({"text"}));
  EXPECT_FALSE(r) << "the write error is returned";
  EXPECT_TRUE(fs::is_empty(t.dir.path()));
}

TEST(App, ChooseFileAsksForFirmware) {
  TestApp t;
  t.start();
  // The path is only handed back as text; the test never creates the file.
  t.shell.dialogs.queuePath("/tmp/fw.hex");
  EXPECT_EQ(*t.call("ChooseFile"), "/tmp/fw.hex");
  EXPECT_EQ(*t.call("ChooseFile"), "") << "cancelled";

  auto request = t.shell.dialogs.requests().front();
  EXPECT_EQ(request.kind, "open");
  EXPECT_EQ(request.file.title, "选择固件文件");
  EXPECT_EQ(request.file.defaultDirectory, "");
  EXPECT_EQ(request.file.defaultFilename, "");
  ASSERT_EQ(request.file.filters.size(), 1u);
  EXPECT_EQ(request.file.filters[0].displayName, "固件文件");
  EXPECT_EQ(request.file.filters[0].pattern, "*.hex;*.ihex;*.bin;*.dat");
}

TEST(App, LocalIPsBeginWithEveryInterface) {
  TestApp t;
  auto ips = t.call("LocalIPs");
  ASSERT_TRUE(ips);
  ASSERT_GE(ips->size(), 1u);
  EXPECT_EQ((*ips)[0], "0.0.0.0");
  bool loopback = false;
  for (size_t i = 1; i < ips->size(); ++i) {
    EXPECT_TRUE(Ipv4Address::parse((*ips)[i].get<std::string>())) << (*ips)[i];
    loopback = loopback || (*ips)[i] == "127.0.0.1";
  }
  EXPECT_TRUE(loopback) << "loopback addresses are listed";
}

TEST(App, SettingsAndProfilesThroughTheMethodTable) {
  TestApp t;
  EXPECT_EQ(*t.call("LoadSettings"), "");
  ASSERT_TRUE(t.call("SaveSettings", Json::array({"{\"a\":1}"})));
  EXPECT_EQ(*t.call("LoadSettings"), "{\"a\":1}");
  EXPECT_EQ(t.call("SaveSettings").error().message(), "设置格式错误");

  auto profiles = t.call("Profiles");
  ASSERT_TRUE(profiles);
  EXPECT_EQ(*profiles, Json(defaultProfileDoc()));

  Json doc = Json::parse(R"({"Version":1,"Profiles":[{"Protocol":"VXA_Bootloader","DeviceType":3,"Name":"面板","DataLength":256,"BlockLength":512}]})");
  ASSERT_TRUE(t.call("SaveProfiles", Json::array({doc})));
  EXPECT_EQ(*t.call("Profiles"), doc);

  EXPECT_EQ(t.call("SaveProfiles").error().message(), "设备配置文件格式或版本不受支持");
  // DeviceType is the text "3" where a number belongs, so converting argument 1 fails. Only the
  // start of the message is compared, as the rest carries the detail.
  auto bad = t.call("SaveProfiles", Json::array({Json::parse(R"({"Version":1,"Profiles":[{"DeviceType":"3"}]})")}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("参数 1 格式错误")) << bad.error().message();
  EXPECT_EQ(*t.call("Profiles"), doc) << "refused documents change nothing";
}

// What saves cut short by a crash left behind goes at start, in the program folder and in the
// history folder; young ones may be another instance's saves under way.
TEST(App, StaleTemporariesOfSavesAreRemovedAtStart) {
  TestApp t;
  const std::filesystem::path dir = t.dir.path();
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::create_directories(dir / "rcu-logs");
  for (const auto& name : {".485-1", ".485-2", "rcu-logs/.rcu-log-3", "rcu-logs/.rcu-log-4"}) {
    ASSERT_TRUE(writeFile(dir / name, "x"));
  }
  // The times are set after the writes, since writing renews them. The files ending in 1 and 3
  // become an hour old, while 2 and 4 keep the present time and must survive.
  std::filesystem::last_write_time(dir / ".485-1", old);
  std::filesystem::last_write_time(dir / "rcu-logs/.rcu-log-3", old);

  t.app.removeStaleTemporaries();
  EXPECT_FALSE(std::filesystem::exists(dir / ".485-1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "rcu-logs/.rcu-log-3"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".485-2"));
  EXPECT_TRUE(std::filesystem::exists(dir / "rcu-logs/.rcu-log-4"));
}

TEST(App, ReceiveFileRecordsAppendsAndStops) {
  TestApp t;
  t.start();
  fs::path out = t.dir.path() / "receive.bin";
  // The existing content tells appending from overwriting: "kept|" must still stand before "abc".
  ASSERT_TRUE(writeFile(out, "kept|"));
  ReceiveFile& recorder = AppTestPeer::receiveFile(t.app);

  t.shell.dialogs.queuePath(out.string());
  auto on = t.call("SetReceiveFile", Json::array({true}));
  ASSERT_TRUE(on) << on.error().message();
  EXPECT_EQ(*on, out.string());
  recorder.record(asBytes("abc"));
  // Switching off has to write out what is queued before it returns, as the file is read straight
  // afterwards with no wait.
  auto off = t.call("SetReceiveFile", Json::array({false}));
  ASSERT_TRUE(off) << off.error().message();
  EXPECT_EQ(*off, "");
  EXPECT_EQ(read(out), "kept|abc") << "appended, everything recorded before the stop";

  auto request = t.shell.dialogs.requests().back();
  EXPECT_EQ(request.file.title, "保存串口原始接收数据（已有文件追加）");
  EXPECT_TRUE(std::regex_match(request.file.defaultFilename, std::regex(R"(receive-\d{8}-\d{6}\.txt)")));
  ASSERT_EQ(request.file.filters.size(), 2u);
  EXPECT_EQ(request.file.filters[0].displayName, "接收数据");
  EXPECT_EQ(request.file.filters[0].pattern, "*.txt;*.bin");
  EXPECT_EQ(request.file.filters[1].displayName, "所有文件");
  EXPECT_EQ(request.file.filters[1].pattern, "*.*");

  // A cancelled dialog while recording stops the recording.
  t.shell.dialogs.queuePath(out.string());
  ASSERT_TRUE(t.call("SetReceiveFile", Json::array({true})));
  recorder.record(asBytes("def"));
  // Nothing is queued now, so the dialog counts as cancelled. The session still ends with "def"
  // written, and the bytes recorded next are dropped.
  auto cancelled = t.call("SetReceiveFile", Json::array({true}));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  recorder.record(asBytes("lost"));
  EXPECT_EQ(read(out), "kept|abcdef");

  t.shell.dialogs.queuePath((t.dir.path() / "no-such-folder" / "r.bin").string());
  EXPECT_FALSE(t.call("SetReceiveFile", Json::array({true}))) << "a file that cannot be created";
}

TEST(App, ReceiveFileFailureIsReportedToThePageAndTheLog) {
  TestApp t;
  t.start();
  fs::path out = t.dir.path() / "receive.bin";
  t.shell.dialogs.queuePath(out.string());
  ASSERT_TRUE(t.call("SetReceiveFile", Json::array({true})));
  // Deleting the file between the start and the first record makes the write meet a missing path.
  fs::remove(out);
  AppTestPeer::receiveFile(t.app).record(asBytes("abc"));

  // The failure is reported asynchronously, so the test waits for each event before reading it; a
  // null result means the wait ran out.
  ASSERT_FALSE(t.shell.waitFor("receive-file-error").is_null());
  auto reported = t.shell.args("receive-file-error");
  ASSERT_EQ(reported.size(), 1u);
  std::string text = reported[0].at(0).get<std::string>();
  ASSERT_FALSE(t.shell.waitFor("log").is_null());
  EXPECT_EQ(t.shell.logTexts("error"), std::vector<std::string>{"接收文件保存失败：" + text});
  EXPECT_FALSE(fs::exists(out)) << "a deleted file is not created again";

  // The error stays with the session after it has been announced, so the same text appears in the
  // event, the log line and this result.
  auto off = t.call("SetReceiveFile", Json::array({false}));
  ASSERT_FALSE(off) << "switching off returns the session's error";
  EXPECT_EQ(off.error().message(), text);
}

TEST(App, ShutdownStopsTheTaskAndClosesTheJournalLast) {
  TestApp t;
  t.app.openJournal();
  t.start();

  // A task in the serial tool's slot that ends a moment after it is cancelled, logging its end.
  auto finished = std::make_shared<Signal>();
  auto cancelled = std::make_shared<Signal>();
  std::jthread task([&] {
    if (!cancelled->waitFor(5s)) return;
    // The delay makes the order visible: a shutdown that did not wait for the task would close the
    // journal before the closing line is logged.
    std::this_thread::sleep_for(100ms);
    t.app.log("info", "任务已停止");
    // Takes the App's mutex, which works because shutdown copies the finished signal under the
    // lock and releases it before waiting. The copy also keeps the signal reachable once the slot
    // is cleared.
    AppTestPeer::releaseTaskSlot(t.app);
    finished->raise();
  });
  AppTestPeer::occupyTaskSlot(t.app, [cancelled] { cancelled->raise(); }, finished);

  // A recording in progress is written out.
  fs::path out = t.dir.path() / "receive.bin";
  t.shell.dialogs.queuePath(out.string());
  ASSERT_TRUE(t.call("SetReceiveFile", Json::array({true})));
  // The recording is deliberately left running, so only the stop inside shutdown can bring these
  // bytes to the file.
  AppTestPeer::receiveFile(t.app).record(asBytes("last bytes"));

  t.app.shutdown();
  EXPECT_TRUE(finished->raised()) << "shutdown waits for the task";
  EXPECT_TRUE(AppTestPeer::shuttingDown(t.app));
  EXPECT_EQ(read(out), "last bytes");
  EXPECT_NE(read(journalFile(t.dir.path())).find("任务已停止"), std::string::npos)
      << "the task's closing line is in the journal";

  // The refusal comes back as an error, unlike a cancelled dialog, which gives an empty text.
  auto refused = t.call("SetReceiveFile", Json::array({true}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "程序正在退出");

  t.app.shutdown();  // runs once
  EXPECT_TRUE(t.shell.logTexts("error").empty()) << "a clean shut-down reports nothing";
  EXPECT_FALSE(t.app.beforeClose()) << "nothing keeps the window open";
}
