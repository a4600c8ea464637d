// The RCU log methods through the App's method table: a read against a simulated host, and the
// session, history, import and export methods with queued dialogs.
#include <gtest/gtest.h>

#include "app/app_testing.h"
#include "platform/files.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

// Runs the log methods in a started App. error() gives the message of a failed call, and
// readOnce() carries out a whole read against a simulated host, from opening the network to the
// finished session.
class AppLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setUdpLoopbackOnly(true);
    t.start();
  }

  std::string error(std::string_view method, Json args = Json::array()) {
    auto r = t.call(method, std::move(args));
    return r ? std::string("(no error)") : r.error().message();
  }

  // Reads 1024 log bytes from a simulated host; returns the finished session.
  Json readOnce(bool autoSave) {
    SimHostSpec spec;
    spec.address = UdpAddress{ip, 3341};
    auto started = SimHostServer::start({spec}, false);
    EXPECT_TRUE(started.has_value());
    // Kept in a member so that the host goes on answering after this function has returned.
    hosts = std::move(*started);
    const Json config{{"LocalIP", "127.0.0.1"}, {"TargetIP", ip.text()}, {"LocalPort", 0}, {"Project", 1},
                      {"Timeout", 2000},         {"Retry", 0},            {"SearchSeconds", 3600}};
    EXPECT_TRUE(t.call("RCUOpen", Json::array({config})).has_value());
    // RCURead names its host by MAC, so the read waits until the search has reported exactly this
    // one.
    EXPECT_FALSE(t.shell.waitFor("rcu-hosts", [](const Json& args) { return args.at(0).size() == 1; }, 5s).is_null());
    const Json options{{"HostID", macText(spec.mac)}, {"Kind", "log"}, {"Length", 1024}, {"AutoSave", autoSave}};
    auto read = t.call("RCURead", Json::array({options}));
    EXPECT_TRUE(read.has_value()) << read.error().message();
    // RCURead returns once the task has started, so its end must be awaited. The session is sent
    // repeatedly on the way, and the last event holds the final state.
    EXPECT_FALSE(t.shell.waitFor("rcu-finished", [](const Json&) { return true; }, 10s).is_null());
    const std::vector<Json> sessions = t.shell.args("rcu-session");
    return sessions.empty() ? Json() : sessions.back().at(0);
  }

  const Ipv4Address ip = uniqueLoopback();
  std::unique_ptr<SimHostServer> hosts;  // before the App: stops after the App has closed
  TestApp t;
};

TEST_F(AppLogTest, EveryLogMethodIsBound) {
  // A misspelt or forgotten binding would otherwise show up only when the page calls it.
  for (const char* name : {"RCURead", "RCUDirectory", "RCUChooseDirectory", "RCUDropSession", "RCUClearRecords",
                           "RCURaw", "RCUExport", "RCUImport", "RCUExportCommunication", "RCUHistory",
                           "RCULoadHistory", "RCUHistoryAll"}) {
    EXPECT_TRUE(t.app.methods().has(name)) << name;
  }
}

TEST_F(AppLogTest, ReadSaveListReloadViewAndExport) {
  // AutoSave puts the session into the history as well, which the list and reload steps below rely
  // on.
  const Json done = readOnce(true);
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done.at("Status"), "完整完成");
  const std::string id = done.at("ID");
  const std::string folder = *t.call("RCUDirectory");
  EXPECT_EQ(folder, (std::filesystem::path(t.app.dir()) / "rcu-logs").string());

  const Json listed = *t.call("RCUHistory");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("Path"), done.at("Path"));
  auto reloaded = t.call("RCULoadHistory", Json::array({listed[0].at("Path")}));
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message();
  EXPECT_EQ(reloaded->at("Records"), done.at("Records"));
  // A path that climbs out of the history folder is answered like a file that does not exist.
  EXPECT_EQ(error("RCULoadHistory", Json::array({folder + "/../x.dat"})), "历史文件不存在");
  auto all = t.call("RCUHistoryAll", Json::array({done.at("MAC")}));
  ASSERT_TRUE(all.has_value());
  // The history holds a single file for this host, so loading everything must give the same
  // records as that file.
  EXPECT_EQ(all->at("Records"), done.at("Records"));

  auto view = t.call("RCURaw", Json::array({id, 0, 16}));
  ASSERT_TRUE(view.has_value());
  // The view starts with the address of the first byte as eight upper-case hexadecimal digits and
  // two spaces.
  EXPECT_TRUE(view->get<std::string>().starts_with(fmt::format("{:08X}  ", done.at("Address").get<uint32_t>())));
  // A length of 0 is refused as an invalid range, not shown as an empty view.
  EXPECT_EQ(error("RCURaw", Json::array({id, 0, 0})), "查看范围无效");

  // Formats are case-sensitive. The refusal comes before the dialog, so no path needs to be queued
  // for it.
  EXPECT_EQ(error("RCUExport", Json::array({id, "CSV"})), "未知导出格式");
  const std::string csv = (std::filesystem::path(t.app.dir()) / "out.csv").string();
  t.shell.dialogs.queuePath(csv);
  ASSERT_TRUE(t.call("RCUExport", Json::array({id, "csv"})).has_value());
  EXPECT_TRUE(readFile(csv)->starts_with("\xEF\xBB\xBF" "SN,"));
  const auto request = t.shell.dialogs.requests().back();
  EXPECT_EQ(request.file.title, "导出 RCU 数据");
  EXPECT_EQ(request.file.defaultFilename, "rcu-" + id + ".csv");
  EXPECT_EQ(request.file.filters.at(0).displayName, "CSV");
  EXPECT_EQ(request.file.filters.at(0).pattern, "*.csv");

  // An imported JSON export has no raw bytes to export as raw file.
  const std::string json = (std::filesystem::path(t.app.dir()) / "out.json").string();
  t.shell.dialogs.queuePath(json);
  ASSERT_TRUE(t.call("RCUExport", Json::array({id, "json"})).has_value());
  // Each dialog uses up one queued path, so the same file is queued again, this time to be opened.
  t.shell.dialogs.queuePath(json);
  auto imported = t.call("RCUImport");
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  EXPECT_EQ(imported->at("Records"), done.at("Records"));
  EXPECT_EQ(imported->at("Status"), "已导入");
  // The dialog comes before the check for raw bytes, so this call needs a path and uses it up. The
  // queue is then empty, and the next import counts as cancelled.
  t.shell.dialogs.queuePath(json + ".dat");
  EXPECT_EQ(error("RCUExport", Json::array({imported->at("ID"), "dat"})), "此会话只有解析记录，请导出 CSV 或 JSON");
  EXPECT_TRUE(t.call("RCUImport")->is_null());  // cancelled

  ASSERT_TRUE(t.call("RCUClearRecords", Json::array({id})).has_value());
  ASSERT_TRUE(t.call("RCUDropSession", Json::array({id})).has_value());
  // Dropping removes the session from the table, so its ID no longer leads anywhere, although the
  // file in the history is a separate matter.
  EXPECT_EQ(error("RCURaw", Json::array({id, 0, 16})), "未找到日志会话");
}

TEST_F(AppLogTest, CommunicationExportKeepsTheTextBehindAByteOrderMark) {
  const std::string path = (std::filesystem::path(t.app.dir()) / "net.txt").string();
  t.shell.dialogs.queuePath(path);
  ASSERT_TRUE(t.call("RCUExportCommunication", Json::array({"a\nb"})).has_value());
  // The literal is split because a hexadecimal escape takes every hex digit that follows: written
  // together, the "a" would become part of \xBF.
  EXPECT_EQ(*readFile(path), "\xEF\xBB\xBF" "a\nb");
  EXPECT_EQ(t.shell.dialogs.requests().back().file.title, "导出网络通信日志");
  EXPECT_TRUE(t.shell.dialogs.requests().back().file.defaultFilename.starts_with("network-"));
  EXPECT_TRUE(t.call("RCUExportCommunication", Json::array({"x"})).has_value());  // cancelled: nothing written
}

}  // namespace
