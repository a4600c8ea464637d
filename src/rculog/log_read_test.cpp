// The read-out against a simulated host on a loopback address of the test's own.
#include "rculog/log_read.h"

#include <gtest/gtest.h>

#include "rculog/history.h"
#include "rculog/log_parser.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

// The records a parser makes of `raw`, told of the missing blocks among `segments`.
std::vector<RCULogRecord> parsed(const Bytes& raw, const std::vector<RCUSegment>& segments) {
  // A fresh parser is given the same block cuts as the read, which makes it a reference for the
  // records the session should hold.
  rcuLogParser parser;
  std::vector<RCULogRecord> out;
  auto keep = [&](std::vector<RCULogRecord> r) { out.insert(out.end(), r.begin(), r.end()); };
  for (const RCUSegment& s : segments) {
    if (s.Missing) {
      // Missing bytes aren't in `raw`, but the parser must hear of them to keep its offsets in
      // step with the window.
      keep(parser.missing(uint64_t(s.Length)));
    } else {
      keep(parser.feed(ByteView(raw).subspan(size_t(s.Offset), size_t(s.Length)), false));
    }
  }
  // The end of the data is told once, after the last segment, whether that one was read or
  // missing.
  keep(parser.feed({}, true));
  return out;
}

// Each test drives the real service against the simulated host and judges the outcome by the
// events in the sink, the session table and the block addresses the host was asked for.
class LogReadTest : public LoopbackNetworkTest {
 protected:
  void SetUp() override {
    SimHostSpec spec = hostSpec(3341);
    startHosts({spec});
    id_ = macText(spec.mac);
    // A ring of 4096 bytes with the write pointer 256 bytes in, so a window longer than 256 bytes
    // begins near the ring's end and wraps. The network stays closed until a test calls open().
    memory().setLogArea(SimLogArea{.first = 0x1000, .last = 0x1FFF, .writePointer = 0x1100, .seed = 7});
  }
  // The read task fills sessions_: it must have ended before they go.
  void TearDown() override { (void)service_.closeConnection(nullptr, false); }

  SimHostMemory& memory() { return host(3341).memory(); }

  // Replies wait up to 2 s, which a busy machine never reaches; a block that times out costs that.
  void open(int retry = 0) {
    RCUConfig c = config();
    // With no retries by default, a block set to time out costs one wait.
    c.Retry = retry;
    c.Timeout = 2000;
    ASSERT_FALSE(openAndDiscover(1, c).is_null());
  }

  // Returns only whether the task was started; how the read ended shows in the events. The saver
  // reaches history_ through `this` when it is called, so a test may replace history_ beforehand.
  Status read(RCUReadOptions o, ReadTiming timing = {}) {
    o.HostID = id_;
    return startRCURead(service_, sessions_, [this](RCUSession& s) { return history_.save(s); }, o, timing);
  }

  // Suits tests with a single read. Those that read several times wait from a remembered sink
  // position instead, so as not to match an earlier read's event.
  std::string finished() {
    const Json args = sink_.waitFor("rcu-finished", [](const Json&) { return true; }, 20s);
    return args.is_null() ? "(not finished)" : args.at(0).get<std::string>();
  }

  // The session as the table holds it after the read.
  RCUSession session() {
    const std::vector<Json> events = sink_.args("rcu-session");
    // One event when the session is created and one when it is finished, so this helper fits tests
    // that have run exactly one read.
    EXPECT_EQ(events.size(), 2u);
    auto s = sessions_.find(events.back().at(0).at("ID").get<std::string>());
    EXPECT_TRUE(s.has_value());
    // An empty session lets the test go on and report its other expectations when the lookup
    // fails.
    return s ? *s : RCUSession{};
  }

  // Every record sent by "rcu-records", in order.
  Json sentRecords() const {
    Json all = Json::array();
    for (const Json& a : sink_.args("rcu-records")) {
      for (const Json& r : a.at(1)) all.push_back(r);
    }
    return all;
  }

  // Puts records into the same JSON form as the page's events, so the two can be compared
  // directly.
  static Json json(const std::vector<RCULogRecord>& records) {
    Json out = Json::array();
    for (const auto& r : records) out.push_back(r);
    return out;
  }

  std::string id_;
  RCUSessions sessions_;
  RCUHistory history_{dir_.path() / "no-settings.json", dir_.path() / "rcu-logs"};
};

TEST_F(LogReadTest, OptionsAreCheckedInOrderBeforeAnythingStarts) {
  // The cases follow the order of the checks. "LOG" shows that the kind is case-sensitive, and the
  // SRAM case with All has length 0, which passes only because All skips the length check. The
  // last case has valid options, so its refusal comes from the service.
  struct Case {
    const char* name;
    RCUReadOptions options;
    const char* want;
  } cases[] = {
      {"unknown kind", {.Kind = "LOG", .Length = 10}, "未知读取方式"},
      {"length zero", {.Kind = "log", .Length = 0}, "读取长度应为 1～64 MiB"},
      {"length over 64 MiB", {.Kind = "sram", .Address = "0", .Length = (64 << 20) + 1}, "读取长度应为 1～64 MiB"},
      {"bad SRAM address", {.Kind = "sram", .Address = "0x12G4", .Length = 10}, "SRAM 地址或长度无效"},
      {"SRAM address over 32 bits", {.Kind = "sram", .Address = "1FFFFFFFF", .Length = 10}, "SRAM 地址或长度无效"},
      {"SRAM range beyond 2^32", {.Kind = "sram", .Address = "0xFFFFFFF0", .Length = 17}, "SRAM 地址或长度无效"},
      {"SRAM with All", {.Kind = "sram", .Address = "0x100", .Length = 0, .All = true}, "SRAM 读取需要指定长度"},
      {"network not open", {.Kind = "log", .All = true}, "请先打开 RCU 网络"},
  };
  for (const Case& c : cases) {
    Status s = read(c.options);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error().message(), c.want) << c.name;
  }
  // The session is created inside the task, so a refused start leaves neither an event nor a table
  // entry.
  EXPECT_TRUE(sink_.args("rcu-session").empty());
  EXPECT_EQ(sessions_.size(), 0u);

  // The edges of the address text: the largest 32-bit value between spaces, mixed case without a
  // prefix, a prefix with no digits, and a sign.
  EXPECT_EQ(parseReadAddress(" 0xFFFFFFFF "), 0xFFFFFFFFu);
  EXPECT_EQ(parseReadAddress("20000a0B"), 0x20000A0Bu);
  EXPECT_EQ(parseReadAddress("0x"), std::nullopt);
  EXPECT_EQ(parseReadAddress("-1"), std::nullopt);
}

// 1024 bytes back from 0x1100 wrap to 0x1D00 and make blocks of 440, 440 and 144 bytes.
TEST_F(LogReadTest, ReadsTheNewestBytesAcrossTheRingEndInUnsplitBlocks) {
  open();
  ASSERT_TRUE(read({.Kind = "log", .Length = 1024}).has_value());
  EXPECT_EQ(finished(), "任务完成");

  // The second block has 328 bytes up to 0x1FFF and 112 more from 0x1000. It is asked for in one
  // piece, and the third begins after those 112 bytes, at 0x1070.
  EXPECT_EQ(memory().blockRequests(), (std::vector<uint32_t>{0x1D00, 0x1EB8, 0x1070}));
  const RCUSession s = session();
  EXPECT_EQ(s.Status, "完整完成");
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Address, 0x1D00u);
  EXPECT_EQ(s.Requested, 1024);
  EXPECT_EQ(s.Read, 1024);
  EXPECT_EQ(*s.Raw, memory().logBytes(0x1D00, 1024));
  EXPECT_EQ(*s.Segments, (std::vector<RCUSegment>{{0x1D00, 0, 440, false}, {0x1EB8, 440, 440, false},
                                                   {0x1070, 880, 144, false}}));
  ASSERT_FALSE(s.Records->empty());
  EXPECT_EQ(s.Records->decoded(), parsed(*s.Raw, *s.Segments));
  // The batches sent during the read must add up to the session's records, with none lost or
  // repeated.
  EXPECT_EQ(sentRecords(), json(s.Records->decoded()));

  const std::vector<Json> sessions = sink_.args("rcu-session");
  EXPECT_EQ(sessions.front().at(0).at("Status"), "读取中");
  EXPECT_EQ(sessions.back().at(0).at("Records").size(), s.Records->size());
  EXPECT_EQ(sink_.args("rcu-read-progress").back(), Json::array({s.ID, 1024, 1024}));
  // An empty ID means the finished read has released its session.
  EXPECT_EQ(sessions_.collectingID(), "");
}

TEST_F(LogReadTest, AllStartsAtTheWritePointerWhereverItStands) {
  open();
  // The two ends of the area. With the whole ring requested the window starts at the pointer
  // itself: offset 0 gives 0x1000 and offset 4095 gives 0x1FFF. The length of 5 passed along has
  // no effect beside All.
  for (uint32_t wp : {0x1000u, 0x1FFFu}) {
    memory().setLogArea(SimLogArea{.first = 0x1000, .last = 0x1FFF, .writePointer = wp, .seed = 3});
    // Remembers where this pass's events begin, so the second pass can't be satisfied by those of
    // the first.
    const size_t from = sink_.size();
    ASSERT_TRUE(read({.Kind = "log", .Length = 5, .All = true}).has_value());
    ASSERT_FALSE(sink_.waitFor("rcu-finished", [](const Json&) { return true; }, 20s, from).is_null());
    // The opening event has the status "读取中" and is skipped to reach the closing one.
    const Json done = sink_.waitFor("rcu-session", [](const Json& a) { return a.at(0).at("Status") != "读取中"; },
                                    1s, from);
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done.at(0).at("Status"), "完整完成");
    EXPECT_EQ(done.at(0).at("Address"), wp);
    EXPECT_EQ(done.at(0).at("Requested"), 4096);
    auto s = sessions_.find(done.at(0).at("ID"));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s->Raw, memory().logBytes(wp, 4096));
    // The ring holds one stream from the write pointer on: every record is whole but the first.
    EXPECT_GT(s->Records->size(), 4096u / 60);
  }
}

// A window of six blocks, 2640 bytes before the write pointer 0x1100 in the ring 0x1000–0x1FFF.
constexpr int64_t kSixBlocks = 2640;
// 256 - 2640 + 4096 = 1712 = 0x6B0 puts the first block at 0x16B0, and each next one lies 440
// (0x1B8) further on. The last starts at 0x1F48, passes the ring's end after 184 bytes and stops
// just before the write pointer.
constexpr uint32_t kBlock[] = {0x16B0, 0x1868, 0x1A20, 0x1BD8, 0x1D90, 0x1F48};

// Four of six blocks fail, but at most two in a row: the good third block resets the count, so the
// read reaches the end of the window.
TEST_F(LogReadTest, FailedBlocksAreKeptAsMissingAndTheReadGoesOn) {
  open();
  memory().failBlock(kBlock[0], SimBlockFault::Status);
  memory().failBlock(kBlock[1], SimBlockFault::Short);
  memory().failBlock(kBlock[3], SimBlockFault::Timeout);
  memory().failBlock(kBlock[4], SimBlockFault::Status);
  ASSERT_TRUE(read({.Kind = "log", .Length = kSixBlocks}).has_value());
  EXPECT_EQ(finished(), "部分完成：读取 880 / 2640 字节，存在缺失块");

  const RCUSession s = session();
  EXPECT_EQ(s.Status, "部分完成");
  EXPECT_EQ(s.Error, "部分完成：读取 880 / 2640 字节，存在缺失块");
  EXPECT_EQ(s.Address, kBlock[0]);
  // Missing segments repeat the offset of the next good one, since they add no bytes: 0, 0, 0 for
  // the first three and 440 for the rest.
  EXPECT_EQ(*s.Segments, (std::vector<RCUSegment>{{kBlock[0], 0, 440, true}, {kBlock[1], 0, 440, true},
                                                   {kBlock[2], 0, 440, false}, {kBlock[3], 440, 440, true},
                                                   {kBlock[4], 440, 440, true}, {kBlock[5], 440, 440, false}}));
  Bytes want = memory().logBytes(kBlock[2], 440);
  const Bytes last = memory().logBytes(kBlock[5], 440);
  want.insert(want.end(), last.begin(), last.end());
  EXPECT_EQ(*s.Raw, want);
  // Offsets go on counting window positions across the missing blocks.
  ASSERT_FALSE(s.Records->empty());
  EXPECT_EQ(s.Records->decoded(), parsed(*s.Raw, *s.Segments));
  // Two missing blocks come first, so no record can begin before window position 2 * 440 = 880.
  EXPECT_GE((*s.Records)[0].Offset, 880);
  // The sixth block starts at window position 5 * 440 = 2200, though its bytes lie at offset 440
  // in Raw.
  EXPECT_GE((*s.Records)[s.Records->size() - 1].Offset, 2200);

  const std::vector<std::string> errors = sink_.logTexts("error");
  const std::string timeout = ip_.text() + ":3341 命令 0x72 超时";
  for (const std::string& line : {std::string("0x000016B0: 读取状态 0x05"), std::string("0x00001868: SRAM 返回长度不匹配"),
                                  "0x00001BD8: " + timeout, std::string("0x00001D90: 读取状态 0x05")}) {
    // Looks for each line anywhere among the errors, so their order isn't tested.
    EXPECT_NE(std::find(errors.begin(), errors.end(), line), errors.end()) << line;
  }
}

// Different kinds of failure count towards the same three. The status depends on whether any byte
// arrived before them: 440 bytes give "部分完成", none gives "失败".
TEST_F(LogReadTest, ThreeFailedBlocksInARowEndTheRead) {
  struct Case {
    const char* name;
    size_t firstFailing;
    const char* status;
    int64_t read;
  } cases[] = {
      {"after one good block", 1, "部分完成", 440},
      {"before any byte", 0, "失败", 0},
  };
  open();
  for (const Case& c : cases) {
    // The faults of the previous case must go, or they would add to this one's.
    memory().clearFaults();
    memory().failBlock(kBlock[c.firstFailing], SimBlockFault::Status);
    memory().failBlock(kBlock[c.firstFailing + 1], SimBlockFault::Short);
    memory().failBlock(kBlock[c.firstFailing + 2], SimBlockFault::Status);
    const size_t from = sink_.size();
    ASSERT_TRUE(read({.Kind = "log", .Length = kSixBlocks}).has_value()) << c.name;
    const Json done = sink_.waitFor("rcu-finished", [](const Json&) { return true; }, 20s, from);
    EXPECT_EQ(done, Json::array({"连续三个读取块失败，已保留部分数据"})) << c.name;
    const Json last = sink_.waitFor("rcu-session", [](const Json& a) { return a.at(0).at("Status") != "读取中"; }, 1s, from);
    ASSERT_FALSE(last.is_null()) << c.name;
    EXPECT_EQ(last.at(0).at("Status"), c.status) << c.name;
    EXPECT_EQ(last.at(0).at("Error"), "连续三个读取块失败，已保留部分数据") << c.name;
    EXPECT_EQ(last.at(0).at("Read"), c.read) << c.name;
    // The good blocks before the failures plus all three failed ones; the blocks after them are
    // not requested.
    EXPECT_EQ(last.at(0).at("Segments").size(), c.firstFailing + 3) << c.name;
  }
}

TEST_F(LogReadTest, AStopKeepsWhatWasReadAndTheSessionIsHeldBackMeanwhile) {
  // Many retries keep the task waiting in the third block, which gives the checks below time to
  // run while the session is still being filled.
  open(10);
  memory().failBlock(kBlock[2], SimBlockFault::Timeout, 11);
  // A zero interval flushes after every good block. With the usual 100 ms the progress event for
  // 880 bytes might not be sent before the third block blocks the task.
  ASSERT_TRUE(read({.Kind = "log", .Length = kSixBlocks}, ReadTiming{.flushInterval = 0ms}).has_value());
  const Json progress = sink_.waitFor("rcu-read-progress", [](const Json& a) { return a.at(1) == 880; }, 10s);
  ASSERT_FALSE(progress.is_null());
  const std::string id = progress.at(0);
  // While it is being filled the session can't be looked up, dropped or cleared; the table answers
  // each attempt with an error.
  EXPECT_EQ(sessions_.collectingID(), id);
  EXPECT_EQ(sessions_.find(id).error().message(), "请等待 RCU 任务结束或停止读取");
  EXPECT_EQ(sessions_.drop(id).error().message(), "请先结束 RCU 网络任务");
  EXPECT_EQ(sessions_.clearRecords(id).error().message(), "请先结束 RCU 网络任务");

  service_.stop();
  EXPECT_EQ(finished(), "已停止，保留已读取数据");
  const RCUSession s = session();
  EXPECT_EQ(s.Status, "已停止");
  EXPECT_EQ(s.Error, "");
  EXPECT_EQ(s.Read, 880);
  // The block in progress at the stop is left out, so only the two good ones are listed and none
  // is marked missing.
  EXPECT_EQ(s.Segments->size(), 2u);
  EXPECT_EQ(*s.Raw, memory().logBytes(kBlock[0], 880));
  EXPECT_EQ(s.Records->decoded(), parsed(*s.Raw, *s.Segments));
  EXPECT_EQ(sink_.args("rcu-session").back().at(0).at("Records").size(), s.Records->size());

  // The same calls succeed once the read has ended. Clearing removes the records but leaves the
  // raw bytes.
  ASSERT_TRUE(sessions_.clearRecords(id).has_value());
  EXPECT_TRUE(sessions_.find(id)->Records->empty());
  EXPECT_EQ(sessions_.find(id)->Raw->size(), 880u);
  EXPECT_FALSE(s.Records->empty());  // a copy handed out before keeps its list
  ASSERT_TRUE(sessions_.drop(id).has_value());
  EXPECT_EQ(sessions_.find(id).error().message(), "未找到日志会话");
}

TEST_F(LogReadTest, AreaInformationThatAllowsNoReadEndsItBeforeAnyBlock) {
  // Each area fails one check: the status, the pointer above or below the bounds, the negative
  // span, and a span of 0x4000000, one more than allowed.
  struct Case {
    const char* name;
    SimLogArea area;
    const char* want;
  } cases[] = {
      {"no log", {.first = 0x1000, .last = 0x1FFF, .writePointer = 0x1100, .status = 3}, "当前主机暂无日志，状态 0x03"},
      {"write pointer above the area", {.first = 0x1000, .last = 0x1FFF, .writePointer = 0x2000}, "日志区边界或写指针无效"},
      {"write pointer below the area", {.first = 0x1000, .last = 0x1FFF, .writePointer = 0xFFF}, "日志区边界或写指针无效"},
      {"last below first", {.first = 0x2000, .last = 0x1000, .writePointer = 0x1800}, "日志区边界或写指针无效"},
      {"area over 64 MiB", {.first = 0, .last = 0x4000000, .writePointer = 0}, "日志区边界或写指针无效"},
  };
  open();
  for (const Case& c : cases) {
    memory().setLogArea(c.area);
    const size_t from = sink_.size();
    // The start itself succeeds, as the area is asked for only inside the task; the error arrives
    // with the finishing event.
    ASSERT_TRUE(read({.Kind = "log", .All = true}).has_value()) << c.name;
    EXPECT_EQ(sink_.waitFor("rcu-finished", [](const Json&) { return true; }, 10s, from), Json::array({c.want}))
        << c.name;
    const Json last = sink_.waitFor("rcu-session", [](const Json& a) { return a.at(0).at("Status") != "读取中"; }, 1s, from);
    EXPECT_EQ(last.at(0).at("Status"), "失败") << c.name;
    EXPECT_EQ(last.at(0).at("Error"), c.want) << c.name;
  }
  // Checked once after all cases, so it covers every one of them.
  EXPECT_TRUE(memory().blockRequests().empty());
}

// 1000 bytes make blocks of 440, 440 and 120 at plainly rising addresses, with no ring to wrap.
// The space before the address shows that the text is trimmed.
TEST_F(LogReadTest, SramIsReadLinearlyWithoutRecords) {
  memory().setSramArea(SimSramArea{.base = 0x20000000, .size = 0x10000});
  open();
  ASSERT_TRUE(read({.Kind = "sram", .Address = " 0x20000100", .Length = 1000}).has_value());
  EXPECT_EQ(finished(), "任务完成");
  EXPECT_EQ(memory().blockRequests(), (std::vector<uint32_t>{0x20000100, 0x200002B8, 0x20000470}));
  const RCUSession s = session();
  EXPECT_EQ(s.Kind, "sram");
  EXPECT_EQ(s.Status, "完整完成");
  EXPECT_EQ(*s.Raw, SimHostMemory::sramBytes(0x20000100, 1000));
  EXPECT_TRUE(s.Records->empty());
  // A flush with no waiting records sends only the progress, so SRAM reads produce no records
  // event.
  EXPECT_TRUE(sink_.args("rcu-records").empty());
  EXPECT_EQ(sink_.args("rcu-read-progress").back(), Json::array({s.ID, 1000, 1000}));
}

TEST_F(LogReadTest, AutoSaveWritesAFileThatReloadsToTheSameSession) {
  open();
  // The second of three blocks fails, leaving 440 + 144 = 584 bytes. A partial read is still saved
  // because some data arrived.
  memory().failBlock(0x1EB8, SimBlockFault::Status);
  ASSERT_TRUE(read({.Kind = "log", .Length = 1024, .AutoSave = true}).has_value());
  EXPECT_EQ(finished(), "部分完成：读取 584 / 1024 字节，存在缺失块");
  const RCUSession s = session();
  EXPECT_EQ(s.Status, "部分完成");
  ASSERT_FALSE(s.Path.empty());
  EXPECT_EQ(std::filesystem::path(s.Path).parent_path(), dir_.path() / "rcu-logs");
  // Saving runs before the closing event, which is how the page learns the path.
  EXPECT_EQ(sink_.args("rcu-session").back().at(0).at("Path"), s.Path);

  auto reloaded = history_.loadListed(s.Path);
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message();
  EXPECT_EQ(*reloaded->Raw, *s.Raw);
  EXPECT_EQ(*reloaded->Segments, *s.Segments);
  EXPECT_EQ(*reloaded->Records, *s.Records);
  EXPECT_EQ(reloaded->Address, s.Address);
  EXPECT_EQ(reloaded->MAC, id_);
  // The status isn't restored from the file: a reloaded session is marked as imported, whatever it
  // was when saved.
  EXPECT_EQ(reloaded->Status, "已导入");
}

TEST_F(LogReadTest, AFailedAutoSaveExtendsStatusAndErrorAndKeepsTheData) {
  // A file where the folder should be: no folder can be made there (also for root).
  ASSERT_TRUE(writeFile(dir_.path() / "blocked", "x").has_value());
  history_ = RCUHistory(dir_.path() / "no-settings.json", dir_.path() / "blocked" / "rcu-logs");
  open();
  ASSERT_TRUE(read({.Kind = "log", .Length = 1024, .AutoSave = true}).has_value());
  const std::string done = finished();
  const RCUSession s = session();
  // The read itself was complete, so the save failure is appended to that status and doesn't
  // replace it.
  EXPECT_EQ(s.Status, "完整完成（保存失败）");
  // Error was empty before the save, so the text starts with the save message and has no "；" in
  // front.
  EXPECT_TRUE(s.Error.starts_with("自动保存失败：mkdir ")) << s.Error;
  // The task reports the failed save as its result, built from the status and error of the
  // session.
  EXPECT_EQ(done, s.Status + "：" + s.Error);
  EXPECT_EQ(s.Path, "");
  EXPECT_EQ(s.Raw->size(), 1024u);
  EXPECT_EQ(sink_.logTexts("error").front(), s.Error);
}

}  // namespace
