// Every action of the serial host operations against the simulator's RCU host on a bus behind a
// real pseudo-terminal, and what its faults make of them.
#include "serialhost/operations/serial_host_operation.h"

#include <gtest/gtest.h>

#include "base/recording_log_testing.h"
#include "sim/bus_pty.h"
#include "sim/rcu_host.h"
#include "sim/serial_host.h"

namespace {

using namespace std::chrono_literals;

// Used for the simulated host and for the link's application rate; the two have to agree, or the
// host and the port would talk at different speeds.
constexpr int kAppBaud = 9600;

// Joins the simulated host, the bus, the pseudo-terminal and a real link, so each test goes
// through the production path from request to bytes on the line. Registers, outputs, log, sequence
// number and progress reports persist across the runs of one test.
class SerialHostOperationTest : public ::testing::Test {
 protected:
  // Built from the host outwards: the register contents, the host on the bus, the terminal, then
  // the link that opens the terminal's path. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    loadHostRegisters(registers, SimHostSpec{});
    bus.attachSerialHost(&host);
    auto opened = BusPty::open(bus);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    pty = std::move(*opened);
    auto link_ = openLink(log, {}, Config{.mode = "serial", .port = pty->path(), .appBaud = kAppBaud});
    ASSERT_TRUE(link_.has_value()) << link_.error().message();
    link = *link_;
  }

  static SerialHostRequest request(std::string action) {
    SerialHostRequest r;
    r.Device = {.Address = 1, .Kind = 0x1A, .Area = "APP"};
    r.Action = std::move(action);
    r.TimeoutMS = 1000;
    return r;
  }

  // Plans and runs one operation as the App does, continuing the sequence numbers.
  SerialHostOutcome run(const SerialHostRequest& r) {
    auto plan = planSerialHostOperation(r);
    // ASSERT cannot be used in a function that returns a value, so a failed plan is recorded here
    // and then returned as the outcome.
    EXPECT_TRUE(plan.has_value()) << plan.error().message();
    if (!plan) return {.status = fail(plan.error())};
    SerialHostLine line({}, link, log, sn, std::chrono::milliseconds(r.TimeoutMS));
    SerialHostOutcome outcome =
        runSerialHostOperation(line, *plan, [this](const DeviceControlResult& p) { progress.push_back(p); });
    // Taken back after failures too, since a failed exchange has used its number as well.
    sn = line.sn();
    return outcome;
  }

  // The error text of a run that must fail.
  std::string failure(const SerialHostRequest& r) {
    SerialHostOutcome outcome = run(r);
    EXPECT_FALSE(outcome.status.has_value());
    // error() is read only when there is one; an unexpected success gives a text that matches no
    // expected message.
    return outcome.status ? std::string("succeeded") : outcome.status.error().message();
  }

  SimRegisterMap registers;
  SimOutputs outputs;
  // The host works on the registers and outputs declared above it, and bus, terminal and link
  // build on the host in turn. Members are destroyed in reverse order, so each goes before the
  // ones it uses; keep this order.
  SimSerialHost host{registers, outputs, kAppBaud};
  SimBus bus;
  std::unique_ptr<BusPty> pty;
  RecordingLog log;
  std::shared_ptr<Link> link;
  uint8_t sn = 0;
  std::vector<DeviceControlResult> progress;
};

TEST_F(SerialHostOperationTest, IdentityModelsAndDebugOutput) {
  // Off the application rate: the operation moves the port back first.
  ASSERT_TRUE(link->setBaud(19200).has_value());
  SerialHostOutcome mac = run(request("read-mac"));
  ASSERT_TRUE(mac.status.has_value()) << mac.status.error().message();
  // The register holds 0x5E4D3C2B; its bytes appear in the text lowest first.
  EXPECT_EQ(mac.result.MAC, "34:D0:2B:3C:4D:5E");
  EXPECT_TRUE(log.has("info", "串口波特率：19200 → 9600"));

  // Sequence 15: the model reply carries 16.
  sn = 14;
  SerialHostOutcome models = run(request("read-models"));
  ASSERT_TRUE(models.status.has_value()) << models.status.error().message();
  EXPECT_EQ(sn, 15);
  EXPECT_EQ(models.result.Models.Module, "RCU-T3");
  EXPECT_EQ(models.result.Models.Board, "VXA-MB-V2");

  SerialHostRequest write = request("write-models");
  // Module stays empty, so the block carries only the board flag and the read-back compares only
  // the board.
  write.Models.Board = "VXA-MB-V3";
  SerialHostOutcome written = run(write);
  ASSERT_TRUE(written.status.has_value()) << written.status.error().message();
  EXPECT_EQ(written.result.Models.Module, "RCU-T3") << "the module is left as it was";
  EXPECT_EQ(written.result.Models.Board, "VXA-MB-V3");
  EXPECT_EQ(sn, 1) << "write and read-back: 0, then 1";

  // Debug text between replies is no reply; the echo confirms the mask, 0 included.
  host.setFaults({.chatter = "[NET] link up\r\n"});
  // Mask 0 comes second, so it has to clear the 0x05 set before it and cannot pass on the host's
  // initial state.
  for (int mask : {0x05, 0x00}) {
    SerialHostRequest debug = request("set-debug");
    debug.DebugMask = mask;
    SerialHostOutcome set = run(debug);
    ASSERT_TRUE(set.status.has_value()) << set.status.error().message();
    EXPECT_EQ(set.result.DebugMask, mask);
    EXPECT_EQ(host.debugMask(), mask);
  }
  // The chatter is still switched on here, so a binary register reply has to be found between
  // debug texts too.
  EXPECT_TRUE(run(request("read-mac")).status.has_value());
}

TEST_F(SerialHostOperationTest, RawRegistersAndTheNetworkEntry) {
  SerialHostRequest read = request("read-registers");
  read.Offsets = {0x44, 0x24C, 0x250};
  SerialHostOutcome got = run(read);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  ASSERT_EQ(got.result.Registers.size(), 3u);
  EXPECT_EQ(got.result.Registers[0], (SerialHostRegister{0x44, 1203}));
  EXPECT_EQ(got.result.Registers[1].Offset, 0x24Cu);

  SerialHostRequest write = request("write-register");
  write.Offsets = {0x44};
  write.Value = 1305;
  got = run(write);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  // The result holds what was read back after the write, not the requested pair; the next line
  // checks the simulator's own store.
  EXPECT_EQ(got.result.Registers, (std::vector<SerialHostRegister>{{0x44, 1305}}));
  EXPECT_EQ(registers.word(0x44), 1305u);

  // The network entry: no read-back, the message by bit 0 of the value.
  const int reads = host.heard(0x05);
  write.Offsets = {0x248};
  write.Value = 1;
  got = run(write);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  EXPECT_EQ(got.result.Message, "主机已应答网络重启请求");
  EXPECT_EQ(registers.restarts(), 1);
  // Bit 0 is clear in 2, so this write must not restart anything. The final count of 2 comes from
  // the write of 1 and the restart-network action.
  write.Value = 2;
  got = run(write);
  ASSERT_TRUE(got.status.has_value());
  EXPECT_EQ(got.result.Message, "网络操作已应答，读取值固定为 0");
  EXPECT_EQ(host.heard(0x05), reads);

  got = run(request("restart-network"));
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  EXPECT_EQ(got.result.Message, "主机已应答网络重启请求");
  EXPECT_EQ(registers.restarts(), 2);
}

TEST_F(SerialHostOperationTest, CredentialWordsAreWrittenProtectedAndReadBackHidden) {
  SerialHostRequest write = request("write-register");
  write.Offsets = {0x220};
  write.Value = 0x7A2EC15E;
  SerialHostOutcome got = run(write);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  EXPECT_TRUE(log.has("info", "TX 已发送 RCU 受保护寄存器写入命令"));
  EXPECT_TRUE(log.has("info", "RX 已收到 RCU 凭据寄存器应答，省略原始报文"));
  // The text searched for is the value's four bytes, lowest first, as they stand in a frame. The
  // value crosses the line twice, in the write and in the read-back reply, so both directions have
  // to keep it out of the log.
  for (const std::string& line : log.texts()) {
    EXPECT_EQ(line.find("5E C1 2E 7A"), std::string::npos) << line;
  }
}

TEST_F(SerialHostOperationTest, NamedFieldsOverTheSerialLine) {
  SerialHostRequest write = request("write-register-fields");
  write.FieldEdits = {{"tftpDomain", "log.example"}, {"mqttKey", "00112233445566778899AABBCCDDEEFF"}};
  SerialHostOutcome got = run(write);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  EXPECT_EQ(got.result.FieldValues.at("tftpDomain"), "log.example");
  // The length was not among the edits but comes back with the domain: "log.example" has 11
  // characters.
  EXPECT_EQ(got.result.FieldValues.at("tftpDomainLength"), "11");
  EXPECT_EQ(got.result.FieldValues.at("mqttKey"), "00112233445566778899AABBCCDDEEFF");
  // The key's first four bytes 00 11 22 33 form one register word, lowest byte first.
  EXPECT_EQ(registers.word(0x218), 0x33221100u);

  SerialHostRequest read = request("read-register-fields");
  read.FieldGroup = "房间与版本";
  got = run(read);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  EXPECT_EQ(got.result.FieldValues.at("room"), "1203");
  EXPECT_EQ(got.result.FieldValues.at("firmware"), "02 06 01 00");
}

TEST_F(SerialHostOperationTest, LocalDeviceControl) {
  SerialHostRequest relay = request("device-control");
  relay.Control = {.Kind = "relay", .Action = "on", .Loops = {1, 6}};
  SerialHostOutcome got = run(relay);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  EXPECT_TRUE(log.has("info", "本地控制：relay / on，回路 [1 6]，亮度 0，文件夹 0，曲目 0"));
  // Both loops travel in one packet, so there is a single progress report with one packet sent.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].Sent, 1);
  EXPECT_EQ(got.result.Message, progress[0].Message);
  // Sent without awaiting a reply: the host has it once the line has carried it.
  for (int i = 0; i < 300 && !outputs.relay(6); ++i) std::this_thread::sleep_for(10ms);
  // Relay 2 was not named and has to stay off, which shows that the packet touches only the
  // requested loops.
  EXPECT_TRUE(outputs.relay(1) && outputs.relay(6) && !outputs.relay(2));

  SerialHostRequest music = request("device-control");
  music.Control = {.Kind = "music", .Action = "single", .Folder = 3, .Track = 5};
  got = run(music);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  // Music waits for the host's status byte, so its report can claim an acknowledgement. back() is
  // needed because the relay run's report is still in the list.
  EXPECT_TRUE(progress.back().Acknowledged);
  EXPECT_EQ(outputs.music().state, "single");

  host.setFaults({.refuseMusic = true});
  // The request has one packet and the host answers it with status 0x00, so none of one is
  // complete. The inner text comes from the send step, the outer one from the control run.
  EXPECT_EQ(failure(music), "控制未完成，已完成 0/1 条；当前请求执行结果未确认：主机拒绝音频控制请求（0x00）");
  EXPECT_EQ(progress.back().Sent, 0);
}

// Each case sets one fault and expects the exact message, which shows how an action wraps an error
// from the exchange beneath it. Status 0x00 stands for a refusal throughout.
TEST_F(SerialHostOperationTest, HostFaultsGiveTheActionsMessages) {
  SerialHostRequest write = request("write-register");
  write.Offsets = {0x44};
  write.Value = 7;
  SerialHostRequest read = request("read-registers");
  read.Offsets = {0x44, 0x48};
  SerialHostRequest models = request("write-models");
  models.Models.Module = "M2";
  SerialHostRequest quick = request("read-mac");
  // Short enough that the 400 ms delay of the late reply outlasts it, and that the cases without a
  // valid reply end quickly.
  quick.TimeoutMS = 150;

  struct Case {
    const char* name;
    // One wrong sum is enough to fail a read, because an exchange is sent once and not repeated.
    SimSerialHostFaults faults;
    SerialHostRequest request;
    std::string want;
  };
  const Case cases[] = {
      {"wrong sum", {.wrongSums = 1}, quick, "未收到 RCU 命令 0x05 的有效回复"},
      {"late reply", {.delay = 400ms}, quick, "未收到 RCU 命令 0x05 的有效回复"},
      {"silent on a write", {.silent = true}, [&] {
         // A copy with the short timeout; the shared write request keeps its 1000 ms for the cases
         // in which the host does answer.
         SerialHostRequest r = write;
         r.TimeoutMS = 150;
         return r;
       }(), "寄存器写入结果未确认：未收到 RCU 命令 0x06 的有效回复"},
      {"write refused", {.registers = {.refuseWrites = true}}, write, "RCU 报告寄存器写入失败，状态 0x00"},
      {"read-back differs", {.registers = {.corruptReadBack = true}}, write, "寄存器回读与写入值不一致，请重新读取"},
      {"wrong count", {.registers = {.wrongCount = true}}, read, "RCU 返回的寄存器数量不匹配"},
      {"pairs reordered", {.registers = {.reorderReply = true}}, read, "RCU 返回的寄存器偏移与请求不匹配（预期 0x0044）"},
      {"restart refused", {.registers = {.refuseWrites = true}}, request("restart-network"),
       "主机拒绝网络重启请求（0x00）"},
      {"models refused", {.refuseModels = true}, models, "RCU 拒绝写入型号，状态 0x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sequence numbers run on from case to case, so the reply that comes too late carries an old
    // number and another command, and cannot be taken for the answer to the next request.
    host.setFaults(c.faults);
    EXPECT_EQ(failure(c.request), c.want);
  }
  // Failures leave the line usable.
  host.setFaults({});
  // Run on the same link and with the continued sequence number, so leftovers of the failed
  // exchanges would show up here.
  EXPECT_TRUE(run(request("read-models")).status.has_value());
}

}  // namespace
