// Register access, device control and the register field table through the App's method table,
// against a simulated host on loopback; and the credential scan of everything the run wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_testing.h"
#include "base/digest.h"
#include "rcunet/rcunet_testing.h"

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

TEST_F(AppRegisterTest, CredentialsNeverReachLogsJournalsOrTheReceiveFile) {
  const std::string key = "5EC12E7A5EC12E7B5EC12E7C5EC12E7D";
  const Bytes keyBytes{0x5E, 0xC1, 0x2E, 0x7A, 0x5E, 0xC1, 0x2E, 0x7B, 0x5E, 0xC1, 0x2E, 0x7C, 0x5E, 0xC1, 0x2E, 0x7D};
  const std::string password = "c0ffee15c0ffee16c0ffee17c0ffee18";
  const std::filesystem::path receiveFile = t.dir.path() / "receive.bin";
  t.shell.dialogs.queuePath(receiveFile.string());
  openAndFind();
  ASSERT_TRUE(t.call("SetReceiveFile", Json::array({true})).has_value());

  const Json written = registers({{"Action", "write-register-fields"},
                                  {"FieldEdits", {{{"ID", "mqttKey"}, {"Value", key}},
                                                  {{"ID", "mqttPassword"}, {"Value", password}}}}});
  ASSERT_EQ(written.at(2), "") << written.dump();
  const Json read = registers({{"Action", "read-register-fields"}, {"FieldIDs", {"mqttKey", "mqttPassword"}}});
  ASSERT_EQ(read.at(2), "") << read.dump();
  EXPECT_EQ(read.at(1).at("FieldValues"), (Json{{"mqttKey", key}, {"mqttPassword", password}}));
  // Raw access to the same words goes the same way.
  const Json raw = registers({{"Action", "read-registers"}, {"Offsets", {0x218, 0x21C, 0x228, 0x244}}});
  ASSERT_EQ(raw.at(2), "") << raw.dump();
  ASSERT_EQ(registers({{"Action", "write-register"}, {"Offsets", {0x21C}}, {"Value", 0x7B2EC15E}}).at(2), "");

  ASSERT_TRUE(t.call("RCUClose").has_value());
  ASSERT_TRUE(t.call("SetReceiveFile", Json::array({false})).has_value());
  t.app.closeJournal();

  // The secret did travel: the host holds it.
  EXPECT_EQ(hosts->hosts()[0]->registers().word(0x218), 0x7A2EC15Eu);
  EXPECT_EQ(hosts->hosts()[0]->registers().word(0x228), le32(asBytes(password).data()));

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
  places.emplace_back("receive file", contentOf(receiveFile));
  for (const char* name : {"rcu-log", "log"}) {
    for (const Json& args : t.shell.args(name)) places.emplace_back(name, args.at(0).at("Text").get<std::string>());
  }
  for (const Bytes& secret : {keyBytes, Bytes(password.begin(), password.end())}) {
    for (const std::string& form : leakForms(secret)) {
      for (const auto& [where, content] : places) {
        EXPECT_EQ(content.find(form), std::string::npos) << "\"" << form << "\" in " << where;
      }
    }
  }
}

}  // namespace
