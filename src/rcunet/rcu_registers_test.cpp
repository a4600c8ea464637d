// Register access over the network: the request checks, and every action against a simulated
// host on loopback with its register faults.
#include "rcunet/rcu_registers.h"

#include <gtest/gtest.h>

#include "link/rcu_commands.h"
#include "rcunet/rcunet_testing.h"

namespace {

using namespace std::chrono_literals;

constexpr char kUUIDMessage[] = "UUID 须从 024C 或 0250 读取";
constexpr char kEntryMessage[] = "网络操作入口及 UUID 不允许在此写入";
constexpr char kMqttMessage[] = "MQTT 配置须按 4 字节对齐";
constexpr char kRangeMessage[] = "偏移须为 0000～0FFC";

struct OffsetCase {
  int64_t offset;
  bool forWrite;
  const char* message;  // nullptr: accepted
};

TEST(ValidateNetworkOffsetsTest, GuardsTheProtectedAreas) {
  // A word covers four bytes, which decides the edges for writes. 0x244 ends at 0x247 and passes;
  // 0x245 reaches 0x248 and gets the entry message although it is also misaligned, so the entry
  // check comes before the MQTT one. 0x1C5 and 0x1C6 start below 0x1C8 but reach into the MQTT
  // area, while 0x1C3 ends at 0x1C6 and passes unaligned. Reads are judged by their start: 0x253
  // is refused, 0x254 is free.
  const OffsetCase cases[] = {
      {0x248, false, nullptr},        {0x24C, false, nullptr},        {0x250, false, nullptr},
      {0x24A, false, kUUIDMessage},   {0x249, false, kUUIDMessage},   {0x253, false, kUUIDMessage},
      {0x254, false, nullptr},        {0x1C6, false, nullptr},        {0xFFC, false, nullptr},
      {0xFFD, false, kRangeMessage},  {-1, false, kRangeMessage},
      {0x244, true, nullptr},         {0x245, true, kEntryMessage},   {0x248, true, kEntryMessage},
      {0x24A, true, kEntryMessage},   {0x250, true, kEntryMessage},   {0x254, true, nullptr},
      {0x1C6, true, kMqttMessage},    {0x1C5, true, kMqttMessage},    {0x1C4, true, nullptr},
      {0x1C8, true, nullptr},         {0x1C3, true, nullptr},         {0x21A, true, kMqttMessage},
      {0x1000, true, kRangeMessage},
  };
  for (const OffsetCase& c : cases) {
    // 0x10 passes in both directions, so the verdict belongs to the row's offset; standing second,
    // it also shows that the check goes past the first entry.
    Status valid = validateNetworkOffsets({0x10, c.offset}, c.forWrite);
    const std::string where = (c.forWrite ? "write " : "read ") + std::to_string(c.offset);
    if (c.message == nullptr) {
      EXPECT_TRUE(valid.has_value()) << where << ": " << valid.error().message();
    } else {
      ASSERT_FALSE(valid.has_value()) << where;
      EXPECT_EQ(valid.error().message(), c.message) << where;
    }
  }
}

// The limits are tried at 0, 35 and 36. The lists repeat one offset, which shows that duplicates
// are accepted, and the 36 are checked as a write to show that the count rule holds in that
// direction too.
TEST(ValidateNetworkOffsetsTest, TakesOneToThirtyFiveOffsets) {
  const std::string count = "每次请输入 1～35 个寄存器偏移";
  EXPECT_EQ(validateNetworkOffsets({}, false).error().message(), count);
  EXPECT_TRUE(validateNetworkOffsets(std::vector<int64_t>(35, 0x10), false).has_value());
  EXPECT_EQ(validateNetworkOffsets(std::vector<int64_t>(36, 0x10), true).error().message(), count);
}

struct RequestCase {
  Json request;
  const char* message;
};

// Refused requests change nothing and send nothing: the service is never opened, so a request
// that passed its checks would fail with "请先打开 RCU 网络" instead.
TEST(RegisterRequestTest, ChecksByActionBeforeAnythingStarts) {
  // The sink and the directory are declared before the service and so outlive it; the service
  // refers to the sink.
  RecordingSink sink;
  TempDir dir;
  RCUService closed(sink, SessionLog::openerIn(dir.path()));
  // The rows also fix the order of the checks: {0x245, 0x10} breaks both the offset rules and the
  // one-offset rule and must report the former. 0x100000000 is one more than 32 bits hold, while
  // 0xFFFFFFFF in the lower-case row passes. The rows ending in the not-open message have passed
  // their checks and were stopped by the service.
  const RequestCase cases[] = {
      {{{"Action", "read-registers"}, {"Offsets", {0x24A}}}, kUUIDMessage},
      {{{"Action", "write-register"}, {"Offsets", {0x245, 0x10}}, {"Value", 1}}, kEntryMessage},
      {{{"Action", "write-register"}, {"Offsets", {0x10, 0x14}}, {"Value", 1}}, "写入需要一个偏移和一个 32 位值"},
      {{{"Action", "write-register"}, {"Offsets", {0x10}}}, "写入需要一个偏移和一个 32 位值"},
      {{{"Action", "write-register"}, {"Offsets", {0x10}}, {"Value", 0x100000000}}, "写入需要一个偏移和一个 32 位值"},
      {{{"Action", "read-register-fields"}, {"FieldIDs", {"mqttKey", "nope"}}}, "寄存器字段无效或重复：nope"},
      {{{"Action", "read-register-fields"}, {"FieldGroup", "无此分组"}}, "未知寄存器分组"},
      {{{"Action", "write-register-fields"}, {"FieldEdits", Json::array()}}, "请选择要写入的寄存器字段"},
      {{{"Action", "write-register-fields"}, {"FieldEdits", {{{"ID", "firmware"}, {"Value", "1"}}}}},
       "字段无效、只读或重复：firmware"},
      {{{"Action", "write-register-fields"}, {"FieldEdits", {{{"ID", "mqttKey"}, {"Value", "12"}}}}},
       "AES-128 密钥：请输入 32 个十六进制字符"},
      {{{"Action", "erase-registers"}}, "未知寄存器操作"},
      {{{"Action", "restart-network"}}, "请先打开 RCU 网络"},
      {{{"action", "write-register"}, {"offsets", {0x244}}, {"value", 0xFFFFFFFF}}, "请先打开 RCU 网络"},
      {{{"Action", "read-register-fields"}, {"FieldGroup", "MQTT"}}, "请先打开 RCU 网络"},
  };
  for (const RequestCase& c : cases) {
    RCURegisterRequest request = c.request;
    Status started = startRegisterTask(closed, request);
    ASSERT_FALSE(started.has_value()) << c.request.dump();
    EXPECT_EQ(started.error().message(), c.message) << c.request.dump();
  }
  // A refusal is told by the returned status alone: no log line and no result event.
  EXPECT_EQ(sink.size(), 0u);
}

// Runs register tasks against one simulated host. SetUp leaves the network open and the host in
// the table; run starts a request and collects its two closing events, and succeed and failure
// check that those events agree before handing back the result or the error text.
class NetworkRegistersTest : public LoopbackNetworkTest {
 protected:
  void SetUp() override {
    // The AA56 form: replies must also carry the host's MAC.
    startHosts({hostSpec(3341, kHeadAA56)});
    ASSERT_FALSE(openAndDiscover(1).is_null());
    hostID_ = tableHost(3341).ID;
  }

  SimRCUHost& sim() { return host(3341); }

  // Runs one request to its end; returns the "rcu-register-result" arguments.
  Json run(RCURegisterRequest request) {
    request.HostID = hostID_;
    // Taken before the start: a test may run several requests, and the waits below must skip the
    // events of the earlier ones without missing those of a quick task.
    const size_t from = sink_.size();
    Status started = startRegisterTask(service_, request);
    EXPECT_TRUE(started.has_value()) << started.error().message();
    const auto any = [](const Json&) { return true; };
    finished_ = sink_.waitFor("rcu-finished", any, 10s, from);
    EXPECT_FALSE(finished_.is_null()) << "the task did not end";
    // No waiting: the result event comes before rcu-finished, so it has to be in the sink by now.
    return sink_.waitFor("rcu-register-result", any, 0ms, from);
  }

  // The result of a request that must succeed.
  Json succeed(RCURegisterRequest request) {
    Json args = run(std::move(request));
    EXPECT_EQ(args.at(2), "") << args.dump();
    EXPECT_EQ(args.at(0), hostID_);
    EXPECT_EQ(finished_, Json::array({"任务完成"}));
    return args.at(1);
  }

  // The error text of a request that must fail; the finished text says the same.
  std::string failure(RCURegisterRequest request) {
    Json args = run(std::move(request));
    EXPECT_TRUE(args.at(1).is_null()) << args.dump();
    EXPECT_EQ(finished_, Json::array({args.at(2)}));
    return args.at(2).get<std::string>();
  }

  static RCURegisterRequest read(std::vector<int64_t> offsets) {
    return RCURegisterRequest{.Action = kReadRegistersAction, .Offsets = std::move(offsets)};
  }
  static RCURegisterRequest write(int64_t offset, int64_t value) {
    return RCURegisterRequest{.Action = kWriteRegisterAction, .Offsets = {offset}, .Value = value};
  }

  std::string hostID_;
  Json finished_;
};

TEST_F(NetworkRegistersTest, ReadsInRequestOrderAndWritesWithReadBack) {
  // The offsets are out of ascending order, so a sorted reply would not match. In the simulated
  // host 0x44 holds 1000 plus its port, here 4341, and 0x0 the four address bytes as a
  // little-endian word.
  const Json registers = succeed(read({0x44, 0x0, 0x24C, 0x248}));
  const Json expected = Json{{{"Offset", 0x44}, {"Value", 1000 + 3341}},
                             {{"Offset", 0x0}, {"Value", le32(ip_.bytes.data())}},
                             {{"Offset", 0x24C}, {"Value", 0x52415856}},
                             {{"Offset", 0x248}, {"Value", 0}}};
  EXPECT_EQ(registers.at("Registers"), expected);
  EXPECT_EQ(registers.at("Message"), "读取完成");
  EXPECT_EQ(registers.at("FieldValues"), Json::object());

  const Json written = succeed(write(0x120, 0x64726F57));
  EXPECT_EQ(written.at("Message"), "写入完成，回读一致");
  EXPECT_EQ(written.at("Registers"), (Json{{{"Offset", 0x120}, {"Value", 0x64726F57}}}));
  EXPECT_EQ(sim().registers().word(0x120), 0x64726F57u);
  EXPECT_EQ(sim().received(rcucmd::kWriteRegisters), 1) << "writes are sent once";
}

struct FaultCase {
  const char* name;
  SimRegisterFaults faults;
  RCURegisterRequest request;
  const char* message;
  // 0 means the task ended before a read-back. 1 also rules out a retry: a malformed reply is
  // judged at once instead of being waited past.
  int reads;  // read requests the host saw
};

TEST_F(NetworkRegistersTest, HostFaultsEndTheTaskWithTheirMessage) {
  // The refused write goes to 0x140 and the corrupted read-back to 0x124, because the latter write
  // does reach the host; the check after the loop needs a word that no accepted write has touched.
  const FaultCase cases[] = {
      {"write refused", {.refuseWrites = true}, write(0x140, 7),
       "主机未确认写入（状态 0x00），请重新读取核对", 0},
      {"read-back differs", {.corruptReadBack = true}, write(0x124, 7), "回读与写入值不一致", 1},
      {"offsets reordered", {.reorderReply = true}, read({0x44, 0x48}), "返回偏移与请求不一致", 1},
      {"count wrong", {.wrongCount = true}, read({0x44}), "寄存器数量不匹配", 1},
      {"restart refused", {.refuseWrites = true}, RCURegisterRequest{.Action = kRestartNetworkAction},
       "主机拒绝网络重启请求（0x00）", 0},
  };
  for (const FaultCase& c : cases) {
    sim().setFaults({.registers = c.faults});
    const int readsBefore = sim().received(rcucmd::kReadRegisters);
    EXPECT_EQ(failure(c.request), c.message) << c.name;
    EXPECT_EQ(sim().received(rcucmd::kReadRegisters) - readsBefore, c.reads) << c.name;
  }
  EXPECT_EQ(sim().registers().word(0x140), 0u) << "a refused write changes nothing";
}

TEST_F(NetworkRegistersTest, RestartSucceedsOnTheStatusThoughTheHostThenFallsSilent) {
  sim().setFaults({.silentAfterRestart = true});
  const Json result = succeed(RCURegisterRequest{.Action = kRestartNetworkAction});
  EXPECT_EQ(result.at("Message"), "主机已应答网络重启请求；如通信中断，请重新搜索主机");
  EXPECT_EQ(sim().registers().restarts(), 1);
  EXPECT_EQ(sim().received(rcucmd::kReadRegisters), 0) << "no read-back";

  // The restarted host answers nothing more; an unanswered restart is sent once.
  const std::string timeout = ip_.text() + " 命令 0x31 超时，操作结果未确认";
  // The restart's own prefix wraps the request's timeout text. The command named is 0x31, as the
  // restart travels as a register write.
  EXPECT_EQ(failure(RCURegisterRequest{.Action = kRestartNetworkAction}), "网络重启请求结果未确认：" + timeout);
  // One send for the answered restart and one for the unanswered; a retry would make it three.
  EXPECT_EQ(sim().received(rcucmd::kWriteRegisters), 2);
  EXPECT_EQ(failure(read({0x44})), ip_.text() + " 命令 0x30 超时，操作结果未确认");
  EXPECT_EQ(sim().received(rcucmd::kReadRegisters), 2) << "reads are retried (Retry 1)";
}

TEST_F(NetworkRegistersTest, ReadsAndWritesNamedFields) {
  const Json group = succeed(RCURegisterRequest{.Action = "read-register-fields", .FieldGroup = "MQTT"});
  EXPECT_EQ(group.at("Message"), "读取完成");
  const Json& values = group.at("FieldValues");
  EXPECT_EQ(values.size(), 9u);
  EXPECT_EQ(values.at("mqttPort"), "1883");
  EXPECT_EQ(values.at("mqttID"), "0000B7E8");
  EXPECT_EQ(values.at("mqttDomain"), "mqtt.example.com");
  EXPECT_EQ(values.at("mqttKey"), std::string(32, 'F'));
  EXPECT_EQ(values.at("mqttPassword"), "");
  EXPECT_EQ(group.at("Registers"), Json::array());

  const int writesBefore = sim().received(rcucmd::kWriteRegisters);
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  const Json written = succeed(RCURegisterRequest{
      .Action = "write-register-fields",
      .FieldEdits = {{.ID = "mqttKey", .Value = key}, {.ID = "roomNote", .Value = "测试房间"}}});
  EXPECT_EQ(written.at("Message"), "写入完成，回读一致");
  EXPECT_EQ(written.at("FieldValues"), (Json{{"mqttKey", key}, {"roomNote", "测试房间"}}));
  // Key bytes fill the words from the low end: 00 11 22 33 gives 0x33221100 at 0x218. Sixteen
  // bytes take four words, the last at 0x224 holding CC DD EE FF.
  EXPECT_EQ(sim().registers().word(0x218), 0x33221100u);
  EXPECT_EQ(sim().registers().word(0x224), 0xFFEEDDCCu);

  // The note's words and the key's words went in packets of their own, the key's unlogged.
  EXPECT_EQ(sim().received(rcucmd::kWriteRegisters) - writesBefore, 2);
  const std::vector<std::string> info = sink_.logTexts("info");
  EXPECT_EQ(std::count(info.begin(), info.end(), "TX 已发送 RCU 受保护寄存器写入命令"), 1);
  int plainWrites = 0;
  for (const std::string& tx : sink_.logTexts("tx")) {
    auto packet = decodeRCU(datagramOfLine(tx));
    ASSERT_TRUE(packet.has_value());
    if (packet->cmd != rcucmd::kWriteRegisters) continue;
    ++plainWrites;
    // Skips the count byte, then steps over records of 8 bytes to check their offsets. The key
    // begins at 0x218, so a write logged in plain may hold only lower offsets.
    for (size_t at = 1; at + 8 <= packet->data.size(); at += 8) EXPECT_LT(le32(&packet->data[at]), 0x218u);
  }
  // Without this the loop could pass by finding no write at all.
  EXPECT_EQ(plainWrites, 1);
}

TEST_F(NetworkRegistersTest, ARequestWhileAnotherTaskRunsChangesNothing) {
  ASSERT_TRUE(service_.start(hostID_, "等待", untilStopped).has_value());
  RCURegisterRequest request = write(0x120, 9);
  request.HostID = hostID_;
  Status refused = startRegisterTask(service_, request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "请先结束当前 RCU 网络任务");
  service_.stop();
  // Waits for the first task's end before counting, so that a write started by mistake would have
  // had time to show.
  ASSERT_FALSE(sink_.waitFor("rcu-finished", [](const Json&) { return true; }).is_null());
  EXPECT_EQ(sim().received(rcucmd::kWriteRegisters), 0);
  EXPECT_TRUE(sink_.args("rcu-register-result").empty());
}

}  // namespace
