// Register access, device control and the register field table through the App's method table,
// against a simulated host on loopback; and the credential scan of everything the run wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_testing.h"
#include "base/digest.h"
#include "rcunet/rcunet_testing.h"
#include "rculog/log_frames_testing.h"
#include "serialhost/host_frame.h"
#include "sim/bus_pty.h"
#include "sim/serial_host.h"

namespace {

using namespace std::chrono_literals;

class AppRegisterTest : public ::testing::Test {
 protected:
  void SetUp() override { setUdpLoopbackOnly(true); }

  // Starts the App (with its journal) and the network, and waits for the simulated host.
  void openAndFind() {
    SimHostSpec spec;
    spec.address = UdpAddress{ip, 3341};
    auto started = SimHostServer::start({spec}, false);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    hosts = std::move(*started);
    t.app.openJournal();
    t.start();
    const Json config{{"LocalIP", "127.0.0.1"}, {"TargetIP", ip.text()}, {"LocalPort", 0}, {"Project", 1},
                      {"Timeout", 300},         {"Retry", 1},            {"SearchSeconds", 3600}};
    auto opened = t.call("RCUOpen", Json::array({config}));
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    ASSERT_FALSE(t.shell.waitFor("rcu-hosts", [](const Json& a) { return a.at(0).size() == 1; }).is_null());
  }

  // Runs one host task started by `method` to its end ("rcu-finished").
  void runTask(std::string_view method, Json args) {
    const size_t from = t.shell.size();
    auto started = t.call(method, std::move(args));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    ASSERT_FALSE(t.shell.waitFor("rcu-finished", [](const Json&) { return true; }, 10s, from).is_null());
  }

  // Runs one request through the page's method; returns the "rcu-register-result" arguments.
  Json registers(Json request) {
    request["HostID"] = mac;
    const size_t before = t.shell.args("rcu-register-result").size();
    runTask("RCURegisters", Json::array({request}));
    const std::vector<Json> results = t.shell.args("rcu-register-result");
    return results.size() > before ? results.back() : Json::array({nullptr, nullptr, "no result"});
  }

  const Ipv4Address ip = uniqueLoopback();
  std::unique_ptr<SimHostServer> hosts;  // declared before the App: stops after the App has closed
  TestApp t;
  const std::string mac = macText(SimHostSpec{}.mac);
};

TEST_F(AppRegisterTest, BindsTheFieldTableRegistersAndDeviceControl) {
  auto fields = t.call("SerialRegisterFields");
  ASSERT_TRUE(fields.has_value());
  ASSERT_EQ(fields->size(), 41u);
  EXPECT_EQ(fields->at(0), (Json{{"ID", "ip"}, {"Group", "网络"}, {"Name", "主机 IP 配置值"}, {"Format", "ip"},
                                 {"Hint", ""}, {"Offset", 0}, {"Width", 4}, {"ReadOnly", false}, {"Protected", false}}));
  EXPECT_EQ(fields->at(40).at("ID"), "mqttPassword");
  EXPECT_TRUE(fields->at(40).at("Protected"));

  openAndFind();
  const Json read = registers({{"action", "read-registers"}, {"offsets", {0x44}}});
  ASSERT_EQ(read.at(2), "") << read.dump();
  EXPECT_EQ(read.at(1).at("Registers"), (Json{{{"Offset", 0x44}, {"Value", 1203}}}));

  auto refused = t.call("RCUDeviceControl", Json::array({mac, {{"Kind", "dimming"}, {"Action", "set"},
                                                               {"Loops", Json::array()}, {"Brightness", 30}}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "请选择 1～12 个回路");
  runTask("RCUDeviceControl", Json::array({mac, {{"Kind", "do"}, {"Action", "on"}, {"Loops", {2}}}}));
  const std::vector<Json> progress = t.shell.args("rcu-control-result");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].at(0), mac);
  EXPECT_EQ(progress[0].at(1).at("Sent"), 1);
}

// Every text form in which a secret's bytes could leak: each 4-byte word (the unit a register
// packet carries) as hexadecimal with and without blanks in either case and as raw bytes, and the
// whole secret in Base64 at each of the three byte alignments.
std::vector<std::string> leakForms(const Bytes& secret) {
  std::vector<std::string> forms;
  for (size_t at = 0; at + 4 <= secret.size(); at += 4) {
    const ByteView word(secret.data() + at, 4);
    for (std::string text : {hexCompact(word), hexBytes(word)}) {
      forms.push_back(text);
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      forms.push_back(text);
    }
    forms.emplace_back(asText(word));
  }
  for (size_t shift = 0; shift < 3; ++shift) {
    const size_t whole = (secret.size() - shift) / 3 * 3;
    forms.push_back(base64Encode(ByteView(secret.data() + shift, whole)));
  }
  return forms;
}

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scripted session over both transports: the MQTT key and password written and read as named
// fields and as raw words through the serial host operations and the network registers, the
// same words asked for by a custom command on the serial line, and a log read-out with MQTT
// parameters records. Afterwards no journal, export, page log or event holds a secret in any
// text form. The results handed to the page are the values the user asked to see and stay out
// of the scan, as do the two raw records the user asked for: the receive-to-file recording and
// the saved read-out.
TEST_F(AppRegisterTest, CredentialsNeverReachJournalsExportsLogsOrEvents) {
  const std::string key = "5EC12E7A5EC12E7B5EC12E7C5EC12E7D";
  const Bytes keyBytes{0x5E, 0xC1, 0x2E, 0x7A, 0x5E, 0xC1, 0x2E, 0x7B, 0x5E, 0xC1, 0x2E, 0x7C, 0x5E, 0xC1, 0x2E, 0x7D};
  const std::string password = "c0ffee15c0ffee16c0ffee17c0ffee18";
  const std::filesystem::path out = t.dir.path() / "out";
  std::filesystem::create_directories(out);
  const std::filesystem::path receiveFile = t.dir.path() / "receive.bin";
  t.shell.dialogs.queuePath(receiveFile.string());
  openAndFind();
  ASSERT_TRUE(t.call("SetReceiveFile", Json::array({true})).has_value());

  // The host's serial port, over the same register map as its network side.
  SimRCUHost& host = *hosts->hosts()[0];
  SimSerialHost serialHost(host.registers(), host.outputs(), 9600);
  SimBus bus;
  bus.attachSerialHost(&serialHost);
  auto pty = BusPty::open(bus);
  ASSERT_TRUE(pty.has_value()) << pty.error().message();
  auto connected = t.call("Connect", Json::array({{{"Mode", "serial"}, {"Port", (*pty)->path()}, {"AppBaud", 9600}}}));
  ASSERT_TRUE(connected.has_value()) << connected.error().message();
  auto serial = [&](Json request) {
    request["Device"] = {{"Kind", 26}, {"Area", "APP"}};
    request["TimeoutMS"] = 2000;
    auto result = t.call("SerialHostOperation", Json::array({request}));
    EXPECT_TRUE(result.has_value()) << request.dump() << ": " << result.error().message();
    return result.value_or(Json());
  };

  // Written over the network, then asked for on the serial line by a custom command before
  // any serial host operation: the host's answer is withheld all the same.
  const Json fieldEdits = {{{"ID", "mqttKey"}, {"Value", key}}, {{"ID", "mqttPassword"}, {"Value", password}}};
  const Json written = registers({{"Action", "write-register-fields"}, {"FieldEdits", fieldEdits}});
  ASSERT_EQ(written.at(2), "") << written.dump();
  Bytes readKey{2};
  for (uint32_t offset : {0x218u, 0x224u}) {
    readKey.resize(readKey.size() + 4);
    putLe32(&readKey[readKey.size() - 4], offset);
  }
  const size_t hiddenBefore = t.shell.logTexts("info").size();
  ASSERT_TRUE(t.call("Raw", Json::array({hexBytes(buildHostFrame(9, rcucmd::kSerialReadRegisters, readKey))})).has_value());
  EXPECT_FALSE(t.shell.waitFor("log", [](const Json& a) {
                     return a.at(0).at("Text") == "RX 已收到 RCU 凭据寄存器应答，省略原始报文";
                   }, 5s, 0).is_null());
  EXPECT_GT(t.shell.logTexts("info").size(), hiddenBefore);

  serial({{"Action", "write-register-fields"}, {"FieldEdits", fieldEdits}});
  const Json serialRead = serial({{"Action", "read-register-fields"}, {"FieldIDs", {"mqttKey", "mqttPassword"}}});
  EXPECT_EQ(serialRead.value("FieldValues", Json()), (Json{{"mqttKey", key}, {"mqttPassword", password}}));
  serial({{"Action", "read-registers"}, {"Offsets", {0x218, 0x21C, 0x228, 0x244}}});
  serial({{"Action", "write-register"}, {"Offsets", {0x21C}}, {"Value", 0x7B2EC15E}});

  // The network side.
  const Json read = registers({{"Action", "read-register-fields"}, {"FieldIDs", {"mqttKey", "mqttPassword"}}});
  ASSERT_EQ(read.at(2), "") << read.dump();
  EXPECT_EQ(read.at(1).at("FieldValues"), (Json{{"mqttKey", key}, {"mqttPassword", password}}));
  const Json raw = registers({{"Action", "read-registers"}, {"Offsets", {0x218, 0x21C, 0x228, 0x244}}});
  ASSERT_EQ(raw.at(2), "") << raw.dump();
  ASSERT_EQ(registers({{"Action", "write-register"}, {"Offsets", {0x21C}}, {"Value", 0x7B2EC15E}}).at(2), "");

  // A log read-out whose records include MQTT parameters with their device secret.
  runTask("RCURead", Json::array({{{"HostID", mac}, {"Kind", "log"}, {"Length", 16384}, {"AutoSave", false}}}));
  const std::vector<Json> sessions = t.shell.args("rcu-session");
  ASSERT_FALSE(sessions.empty());
  const std::string session = sessions.back().at(0).at("ID");
  bool mqttRecord = false;
  for (const Json& record : sessions.back().at(0).at("Records")) mqttRecord |= record.at("sub_event_name") == "MQTT参数";
  EXPECT_TRUE(mqttRecord) << "the read-out holds an MQTT parameters record";

  // Every export: the session as text forms, both communication logs as the page keeps them.
  for (const char* format : {"csv", "json"}) {
    t.shell.dialogs.queuePath((out / (std::string("session.") + format)).string());
    ASSERT_TRUE(t.call("RCUExport", Json::array({session, format})).has_value());
  }
  auto pageLines = [&](const char* event) {
    std::string text;
    for (const Json& args : t.shell.args(event)) text += args.at(0).at("Text").get<std::string>() + "\n";
    return text;
  };
  t.shell.dialogs.queuePath((out / "serial.txt").string());
  ASSERT_TRUE(t.call("ExportLog", Json::array({pageLines("log")})).has_value());
  t.shell.dialogs.queuePath((out / "network.txt").string());
  ASSERT_TRUE(t.call("RCUExportCommunication", Json::array({pageLines("rcu-log")})).has_value());

  ASSERT_TRUE(t.call("Disconnect").has_value());
  ASSERT_TRUE(t.call("RCUClose").has_value());
  ASSERT_TRUE(t.call("SetReceiveFile", Json::array({false})).has_value());
  t.app.closeJournal();

  // The secrets did travel: the host holds them, and the raw recording has the serial replies.
  EXPECT_EQ(host.registers().word(0x218), 0x7A2EC15Eu);
  EXPECT_EQ(host.registers().word(0x228), le32(asBytes(password).data()));
  EXPECT_NE(contentOf(receiveFile).find(asText(ByteView(keyBytes).first(4))), std::string::npos);

  std::vector<std::pair<std::string, std::string>> places;  // (where, content)
  std::string journals;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(t.dir.path() / "logs")) {
    if (!entry.is_regular_file()) continue;
    places.emplace_back(entry.path().string(), contentOf(entry.path()));
    journals += places.back().second;
  }
  ASSERT_GE(places.size(), 2u) << "the application and the network journal";
  EXPECT_NE(journals.find("TX 已发送 RCU 受保护寄存器写入命令"), std::string::npos);
  EXPECT_NE(journals.find("RX 已收到 RCU 凭据寄存器应答，省略原始报文"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    places.emplace_back(entry.path().string(), contentOf(entry.path()));
  }
  for (const RecordingEvents::Event& event : t.shell.events()) {
    if (event.name == "rcu-register-result") continue;  // the values the user asked to see
    places.emplace_back("event " + event.name, event.args.dump());
  }
  for (const Bytes& secret : {keyBytes, Bytes(password.begin(), password.end()), logtesting::mqttSecret()}) {
    for (const std::string& form : leakForms(secret)) {
      for (const auto& [where, content] : places) {
        EXPECT_EQ(content.find(form), std::string::npos) << "\"" << form << "\" in " << where;
      }
    }
  }
}

}  // namespace
