// Each command of the real program against the simulator: bus devices behind a pseudo-terminal
// and RCU hosts on a private loopback address of the test's own. Output, exit status, the shape
// of --json, and Ctrl-C (SIGINT) during a burn and during a log read.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/temp_dir_testing.h"
#include "bootloader/burn_testing.h"
#include "cli/cli_process_testing.h"
#include "platform/files.h"
#include "rcunet/rcu_types.h"
#include "rcunet/rcunet_testing.h"
#include "sim/bus_pty.h"
#include "sim/host_upgrade.h"
#include "sim/rcu_host_server.h"
#include "sim/pass_through.h"
#include "sim/sim_bus.h"
#include "sim/udp_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The last line of a --json run: the outcome document.
void expectOutcome(const Json& outcome, bool ok, bool stopped) {
  // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
  ASSERT_TRUE(outcome.is_object()) << "the last line is the outcome";
  EXPECT_EQ(outcome.at("ok"), ok);
  EXPECT_EQ(outcome.at("stopped"), stopped);
  // Both members are expected whatever the outcome: the error text on success too, the result also
  // after a failure or a stop.
  EXPECT_TRUE(outcome.at("error").is_string());
  EXPECT_TRUE(outcome.contains("result"));
}

// The events of a --json run by name, in order (every line but the last is an event).
std::vector<Json> eventArgs(const CliProcess& p, std::string_view name) {
  std::vector<Json> out;
  for (const std::string& line : p.outLines()) {
    // With exceptions turned off a bad line comes back as a discarded value, so the test can show
    // the line itself. The outcome line is parsed as well and must be JSON too.
    const Json j = Json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    if (j.is_object() && j.value("event", "") == name) out.push_back(j.at("args"));
  }
  return out;
}

// Files whose names say they are the temporary files of saves cut short.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".part-") != std::string::npos || name.find(".tmp") != std::string::npos) out.push_back(name);
  }
  return out;
}

// --- the serial tool's commands --------------------------------------------------------------

class SerialCommandsTest : public ::testing::Test {
 protected:
  // Both devices share type 0x1A, so a group upgrade of that type reaches both, while their
  // addresses keep single upgrades apart.
  void SetUp() override {
    bus.add({.address = 0x10, .kind = 0x1A, .guid = {0x01, 0x02}, .name = "Relay"});
    bus.add({.address = 0x11, .kind = 0x1A, .guid = {0x03, 0x04}, .name = "Relay"});
    auto opened = BusPty::open(bus);
    ASSERT_TRUE(opened) << opened.error().message();
    pty = std::move(*opened);
  }

  // Appends the common options behind the given words, because the command has to stay the first
  // argument.
  std::vector<std::string> args(std::vector<std::string> a) {
    a.insert(a.end(), {"--port", pty->path(), "--program-dir", dir.path().string(), "--timeout", "300"});
    return a;
  }

  // Copies the flash from offset 0 inside the callback, so the comparison later works on the
  // test's own bytes.
  Bytes flash(uint8_t address, size_t length) {
    Bytes out;
    bus.withDevice(address, [&](SimDevice& d) { out = d.flash(0, length); });
    return out;
  }

  // Members are destroyed in reverse order: the pseudo-terminal goes before the bus it was opened
  // on, and the folder goes last.
  TempDir dir{"rcu-cli-serial-"};
  SimBus bus;
  std::unique_ptr<BusPty> pty;
};

// The pseudo-terminal is made known through the environment variable alone; no --port is given.
TEST_F(SerialCommandsTest, PortsListsTheExtraPortsAsThePageDoes) {
  CliProcess json({"ports", "--json", "--program-dir", dir.path().string()}, {"RCU_EXTRA_PORTS=" + pty->path()});
  ASSERT_EQ(json.waitExit(), 0) << json.err();
  const Json outcome = json.lastJson();
  expectOutcome(outcome, true, false);
  // The machine may have ports of its own, so the test looks for this one instead of comparing the
  // whole list.
  bool listed = false;
  for (const Json& p : outcome.at("result")) listed |= p.at("Name") == pty->path();
  EXPECT_TRUE(listed) << json.out();

  CliProcess plain({"ports", "--program-dir", dir.path().string()}, {"RCU_EXTRA_PORTS=" + pty->path()});
  ASSERT_EQ(plain.waitExit(), 0) << plain.err();
  EXPECT_THAT(plain.out(), HasSubstr(pty->path()));
}

TEST_F(SerialCommandsTest, SearchPrintsTheDevicesFound) {
  CliProcess p(args({"search", "--seconds", "3"}));
  ASSERT_EQ(p.waitExit(), 0) << p.err();
  // The devices are expected on standard output and the log on standard error, so a script can
  // read the result by itself.
  EXPECT_THAT(p.out(), HasSubstr("0x10"));
  EXPECT_THAT(p.out(), HasSubstr("0x11"));
  EXPECT_THAT(p.out(), HasSubstr("Relay"));
  EXPECT_THAT(p.err(), HasSubstr("搜索设备任务开始")) << "the page's log lines";

  CliProcess json(args({"search", "--seconds", "3", "--json"}));
  ASSERT_EQ(json.waitExit(), 0) << json.err();
  const Json outcome = json.lastJson();
  expectOutcome(outcome, true, false);
  std::vector<int> addresses;
  for (const Json& d : outcome.at("result").at("Devices")) addresses.push_back(d.at("Address"));
  // Exact equality also checks the order and that each device appears once, although the search
  // may report a device repeatedly.
  EXPECT_EQ(addresses, (std::vector<int>{0x10, 0x11}));
  // Only the presence of device events is checked, since their number depends on how often each
  // device answered.
  EXPECT_FALSE(eventArgs(json, "device").empty()) << "events come as JSON lines before the outcome";
  EXPECT_EQ(eventArgs(json, "finished").size(), 1u);
}

TEST_F(SerialCommandsTest, BurnUpgradesTheDevicesAtTheAddressesFoundBySearch) {
  const Bytes firmware = firmwareBytes(3000);
  const std::string file = dir.write("fw.bin", firmware);
  // No --kind is given here, so the types have to come from a search before the upgrade.
  CliProcess p(args({"burn", "--file", file, "--address", "10,11"}));
  ASSERT_EQ(p.waitExit(120s), 0) << p.err();
  // The flash of the simulated devices is compared, not just the exit status.
  EXPECT_EQ(flash(0x10, firmware.size()), firmware);
  EXPECT_EQ(flash(0x11, firmware.size()), firmware);
  EXPECT_THAT(p.out(), HasSubstr("任务完成"));
  // Not a terminal: plain progress lines with the amount and the rate.
  EXPECT_THAT(p.err(), HasSubstr("设备 0x10"));
  EXPECT_THAT(p.err(), HasSubstr("100%"));
  EXPECT_THAT(p.err(), HasSubstr("/s"));
  // A bar redrawn in place would need carriage returns, which only clutter a captured log.
  EXPECT_EQ(p.err().find('\r'), std::string::npos) << "no redrawn bar off a terminal";
  // The journal of the page, in the program folder.
  EXPECT_TRUE(fs::exists(dir.path() / "logs"));
}

TEST_F(SerialCommandsTest, BurnWithAKnownTypeNeedsNoSearchAndReportsPerDevice) {
  const Bytes firmware = firmwareBytes(2000, 7);
  const std::string file = dir.write("fw.bin", firmware);
  // With address and type both on the command line, nothing is left for a search to find out.
  CliProcess p(args({"burn", "--file", file, "--address", "11", "--kind", "1A", "--json"}));
  ASSERT_EQ(p.waitExit(120s), 0) << p.err();
  const Json outcome = p.lastJson();
  expectOutcome(outcome, true, false);
  const Json& result = outcome.at("result");
  ASSERT_EQ(result.at("Devices").size(), 1u);
  EXPECT_EQ(result.at("Devices")[0].at("Address"), 0x11);
  EXPECT_EQ(result.at("Devices")[0].at("Percent"), 100);
  EXPECT_EQ(result.at("Image").at("Size"), 2000);
  EXPECT_TRUE(eventArgs(p, "device").empty()) << "no search";
  EXPECT_EQ(flash(0x11, firmware.size()), firmware);
  // The neighbour has the same type, so this shows that the upgrade was aimed by address.
  EXPECT_NE(flash(0x10, firmware.size()), firmware);
}

// Through an RCU host's pass-through on a loopback address of the test's own: a search, then a
// group upgrade of every device of the type.
TEST_F(SerialCommandsTest, SearchAndGroupUpgradeThroughAHostsPassThrough) {
  PassThrough passThrough(&bus, nullptr);
  // Port 0 lets the system pick a free one, so the address for --udp is read back from the running
  // host.
  auto host = UdpPassThroughHost::start(passThrough, UdpAddress{uniqueLoopback(), 0});
  ASSERT_TRUE(host) << host.error().message();
  const std::vector<std::string> udp = {"--udp", (*host)->address().text(), "--local-ip", "127.0.0.1",
                                        "--local-port", "0", "--timeout", "300", "--interval", "200", "--program-dir", dir.path().string()};
  std::vector<std::string> search = {"search", "--seconds", "3", "--json"};
  search.insert(search.end(), udp.begin(), udp.end());
  CliProcess found(search);
  ASSERT_EQ(found.waitExit(), 0) << found.err();
  EXPECT_EQ(found.lastJson().at("result").at("Devices").size(), 2u) << found.out();

  const Bytes firmware = firmwareBytes(1500, 3);
  // No address is given: the type alone selects the group.
  std::vector<std::string> group = {"burn", "--file", dir.write("fw.bin", firmware), "--group", "--kind", "1A"};
  group.insert(group.end(), udp.begin(), udp.end());
  CliProcess burnt(group);
  ASSERT_EQ(burnt.waitExit(120s), 0) << burnt.err();
  // A group upgrade awaits no replies, so a status of 0 does not show that the devices were
  // written. Only their flash does.
  EXPECT_EQ(flash(0x10, firmware.size()), firmware);
  EXPECT_EQ(flash(0x11, firmware.size()), firmware);
  EXPECT_THAT(burnt.err(), HasSubstr("群组升级任务开始"));
}

TEST_F(SerialCommandsTest, BurnFailsOnAnAddressNobodyAnswers) {
  const std::string file = dir.write("fw.bin", firmwareBytes(100));
  // 0x10 exists and 0x30 does not, so the command meets one device it could upgrade and one it
  // cannot find.
  CliProcess p(args({"burn", "--file", file, "--address", "10,30", "--search-seconds", "3"}));
  EXPECT_EQ(p.waitExit(), 1);
  EXPECT_THAT(p.err(), HasSubstr("未找到设备：0x30"));
  // Finding all the addresses comes before burning any: the flash of 0x10 must still read as
  // erased.
  EXPECT_EQ(flash(0x10, 100), Bytes(100, SimDevice::kErasedByte)) << "nothing burnt when one is missing";
}

TEST_F(SerialCommandsTest, CtrlCDuringABurnStopsItLikeStop) {
  // The delay and the large image keep the burn running long enough for the signal to arrive in
  // the middle.
  bus.withDevice(0x10, [](SimDevice& d) { d.faults().delay = 40ms; });
  const std::string file = dir.write("fw.bin", firmwareBytes(60000));
  CliProcess p(args({"burn", "--file", file, "--address", "10", "--kind", "1A", "--json"}));
  // Waiting for the first progress event makes sure the signal hits a running upgrade and not the
  // program's start.
  ASSERT_TRUE(p.waitForOutput("\"progress\"", 60s)) << p.err();
  p.signal(SIGINT);
  // A stop exits with 1 like a failure; the outcome's `stopped` member tells the two apart.
  EXPECT_EQ(p.waitExit(), 1);
  expectOutcome(p.lastJson(), false, true);
  const auto finished = eventArgs(p, "finished");
  ASSERT_EQ(finished.size(), 1u);
  // The event's arguments are the message first and the final state second.
  EXPECT_EQ(finished[0].at(1), "stopped");
  EXPECT_EQ(finished[0].at(0), "任务已停止");
  // The journal was closed cleanly: its last line is whole.
  std::string journal;
  for (const auto& e : fs::directory_iterator(dir.path() / "logs")) {
    // Subfolders are skipped, and if there were several journals the last one visited would be
    // checked.
    if (e.is_regular_file()) journal = *readFile(e.path());
  }
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), '\n');
  EXPECT_THAT(journal, HasSubstr("收到停止任务请求"));
}

// --- the RCU network's commands --------------------------------------------------------------

class NetworkCommandsTest : public ::testing::Test {
 protected:
  // Two hosts share one IP address and differ in port and MAC, and a third has an address to
  // itself. The copies take over the first host's head, so only what must differ is set.
  void SetUp() override {
    SimHostSpec first;
    first.address = UdpAddress{ip, 3341};
    first.head = kHeadAA56;
    SimHostSpec second = first;
    second.address.port = 3342;
    second.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};
    SimHostSpec alone = first;  // the only host at its address
    alone.address = UdpAddress{loneIP, 3341};
    alone.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60};
    auto started = SimHostServer::start({first, second, alone}, false);
    ASSERT_TRUE(started) << started.error().message();
    hosts = std::move(*started);
    // Kept as text because the commands name the first host by its MAC.
    mac = macText(first.mac);
  }

  // The host that args() addresses, taken as the first of the list given to the server.
  SimRCUHost& host() { return *hosts->hosts().front(); }

  // A command on the first host, aimed at the test's own loopback address.
  std::vector<std::string> args(std::vector<std::string> a) {
    // The MAC is needed because two hosts answer at this IP; --target sends the search to the
    // test's own address.
    a.insert(a.end(), {"--host", mac, "--target", ip.text(), "--local-ip", "127.0.0.1",
                       "--program-dir", dir.path().string(), "--timeout", "300"});
    return a;
  }

  fs::path history() const { return dir.path() / "rcu-logs"; }

  // Reads the (slowed) log, stops the read with `signal` half-way and checks what is left.
  void stopReadWith(int signal);

  // Set when the fixture is constructed, before SetUp() builds the hosts from them.
  const Ipv4Address ip = uniqueLoopback();      // two hosts
  const Ipv4Address loneIP = uniqueLoopback();  // one host
  TempDir dir{"rcu-cli-net-"};
  std::unique_ptr<SimHostServer> hosts;
  std::string mac;
};

TEST_F(NetworkCommandsTest, HostsListsTheHostsThatAnswerTheDirectedSearch) {
  // Written out without args(), because that would add a --host to a command that looks for hosts.
  CliProcess json({"hosts", "--local-ip", "127.0.0.1", "--target", ip.text(), "--seconds", "2", "--json",
                   "--program-dir", dir.path().string()});
  ASSERT_EQ(json.waitExit(), 0) << json.err();
  const Json outcome = json.lastJson();
  expectOutcome(outcome, true, false);
  const Json& found = outcome.at("result").at("Hosts");
  // The third host runs as well but has another address, so a search directed at this one must not
  // list it.
  ASSERT_EQ(found.size(), 2u) << json.out();
  EXPECT_EQ(found[0].at("IP"), ip.text());
  EXPECT_FALSE(eventArgs(json, "rcu-connection").empty());

  CliProcess plain({"hosts", "--local-ip", "127.0.0.1", "--target", ip.text(), "--seconds", "2", "--program-dir",
                    dir.path().string()});
  ASSERT_EQ(plain.waitExit(), 0) << plain.err();
  EXPECT_THAT(plain.out(), HasSubstr(mac));
  EXPECT_THAT(plain.out(), HasSubstr("AA56"));
  // The network journal of the page.
  EXPECT_TRUE(fs::exists(dir.path() / "logs" / "network"));
}

TEST_F(NetworkCommandsTest, AnAddressOfSeveralHostsNeedsTheMac) {
  // The address fits two hosts, and the command must refuse instead of picking one.
  CliProcess p({"registers", "--host", ip.text(), "--local-ip", "127.0.0.1", "--program-dir", dir.path().string(),
                "read", "0"});
  // Both answer the same search round, within its reply wait.
  EXPECT_EQ(p.waitExit(), 1);
  EXPECT_THAT(p.err(), HasSubstr(ip.text() + " 有多台 RCU 主机"));
}

TEST_F(NetworkCommandsTest, AHostThatDoesNotAnswerFailsAfterTheWait) {
  // No simulated host was started at this address.
  const Ipv4Address nobody = uniqueLoopback();
  CliProcess p({"registers", "--host", nobody.text(), "--local-ip", "127.0.0.1", "--find-seconds", "1",
                "--program-dir", dir.path().string(), "read", "0"});
  EXPECT_EQ(p.waitExit(), 1);
  // The message repeats the wait given by --find-seconds, here 1.
  EXPECT_THAT(p.err(), HasSubstr("1 秒内未找到 RCU 主机 " + nobody.text()));
}

TEST_F(NetworkCommandsTest, ReadLogSavesTheHistoryAndExports) {
  const fs::path csv = dir.path() / "room.csv";
  CliProcess p(args({"read-log", "--out", csv.string(), "--json"}));
  ASSERT_EQ(p.waitExit(120s), 0) << p.err();
  const Json outcome = p.lastJson();
  expectOutcome(outcome, true, false);
  const Json& session = outcome.at("result");
  EXPECT_EQ(session.at("Kind"), "log");
  // A read that ran to its end has received as much as it asked for; the stopped read further down
  // checks the opposite.
  EXPECT_EQ(session.at("Read"), session.at("Requested"));
  EXPECT_GT(session.at("Read").get<int>(), 0);
  EXPECT_GT(session.at("RecordCount").get<int>(), 0);
  // A log can be long, so the outcome holds only the count, and the records are looked for among
  // the events.
  EXPECT_FALSE(session.contains("Records")) << "the records came as events";
  EXPECT_FALSE(eventArgs(p, "rcu-records").empty());
  EXPECT_FALSE(eventArgs(p, "rcu-read-progress").empty());

  // Saved like the page saves it, and exported.
  const fs::path saved = session.at("Path").get<std::string>();
  EXPECT_EQ(saved.parent_path(), history());
  // The saved file holds the bytes read and nothing more, so its size must equal `Read`.
  EXPECT_EQ(fs::file_size(saved), session.at("Read").get<size_t>());
  EXPECT_TRUE(fs::exists(saved.string() + ".meta.json"));
  auto text = readFile(csv);
  ASSERT_TRUE(text) << text.error().message();
  // These three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding.
  EXPECT_TRUE(text->starts_with("\xEF\xBB\xBF")) << "the page's CSV";
  // One line per record plus the heading: 10 records make 11 line ends. A record whose text held a
  // line break would upset this count.
  EXPECT_EQ(size_t(std::count(text->begin(), text->end(), '\n')), session.at("RecordCount").get<size_t>() + 1);
  EXPECT_EQ(session.at("Out"), csv.string());
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST_F(NetworkCommandsTest, ReadSramOfAHostNamedByItsAddress) {
  const fs::path raw = dir.path() / "sram.dat";
  // Only one host has this IP, so the address is enough and no MAC is given. The length is
  // decimal: 1000 yields a file of 1000 bytes.
  CliProcess p({"read-sram", "--host", loneIP.text(), "--local-ip", "127.0.0.1", "--address", "20000010", "--length",
                "1000", "--out", raw.string(), "--program-dir", dir.path().string()});
  ASSERT_EQ(p.waitExit(), 0) << p.err();
  EXPECT_THAT(p.out(), HasSubstr("1000/1000"));
  EXPECT_EQ(fs::file_size(raw), 1000u);
  EXPECT_TRUE(fs::exists(raw.string() + ".meta.json"));
  // The data is saved twice, in the file named by --out and in the history folder, and the output
  // has to mention the second.
  EXPECT_THAT(p.out(), HasSubstr(history().string())) << "the history file is named";
}

// Ctrl-C, and a SIGTERM the same way.
TEST_F(NetworkCommandsTest, CtrlCDuringALogReadStopsItAndKeepsWhatWasRead) {
  // Both signals run against the same fixture, so the second read finds the history of the first
  // already there. The trace adds the signal number to a failure message.
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    stopReadWith(signal);
  }
}

void NetworkCommandsTest::stopReadWith(int signal) {
  SimHostFaults slow;
  // Slows each answer so that the log is still being read when the signal arrives.
  slow.delay = 30ms;
  host().setFaults(slow);
  // The signal number keeps the two exports apart. The ending selects the format: .json here, .csv
  // in the test of the full read.
  const fs::path out = dir.path() / ("log-" + std::to_string(signal) + ".json");
  CliProcess p(args({"read-log", "--out", out.string(), "--json"}));
  // After the first progress event some data has arrived, which the check for a read above 0
  // relies on.
  ASSERT_TRUE(p.waitForOutput("\"rcu-read-progress\"", 60s)) << p.err();
  p.signal(signal);
  EXPECT_EQ(p.waitExit(), 1);
  const Json outcome = p.lastJson();
  expectOutcome(outcome, false, true);
  const Json& session = outcome.at("result");
  EXPECT_EQ(session.at("Status"), "已停止");
  const int64_t read = session.at("Read");
  EXPECT_GT(read, 0);
  // Strictly less than requested; if the read had finished before the signal, the test would not
  // have shown a stop.
  EXPECT_LT(read, session.at("Requested").get<int64_t>());

  // Nothing half-written: the history keeps exactly what was read, with its description, and
  // the export is whole JSON.
  const fs::path saved = session.at("Path").get<std::string>();
  // The file and the reported count must agree even though the read was cut short.
  EXPECT_EQ(int64_t(fs::file_size(saved)), read);
  // Parsing without exceptions turns a truncated description into a failed check instead of an
  // aborted test.
  const Json meta = Json::parse(*readFile(saved.string() + ".meta.json"), nullptr, false);
  EXPECT_FALSE(meta.is_discarded());
  const Json exported = Json::parse(*readFile(out), nullptr, false);
  ASSERT_FALSE(exported.is_discarded());
  // The export is an array with one element per record, so a lost or doubled record shows up here.
  EXPECT_EQ(exported.size(), session.at("RecordCount").get<size_t>());
  EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST_F(NetworkCommandsTest, RegistersWriteThenReadBack) {
  // Offsets are hexadecimal without a prefix: 40 is register 0x40, as the read below confirms.
  CliProcess write(args({"registers", "write", "40", "0x12345678"}));
  ASSERT_EQ(write.waitExit(), 0) << write.err();

  CliProcess read(args({"registers", "read", "40", "44", "--json"}));
  ASSERT_EQ(read.waitExit(), 0) << read.err();
  const Json outcome = read.lastJson();
  expectOutcome(outcome, true, false);
  const Json& registers = outcome.at("result").at("Registers");
  // Two offsets give two entries in the order asked. Only the first has its value checked, since
  // 44 was never written here.
  ASSERT_EQ(registers.size(), 2u);
  EXPECT_EQ(registers[0].at("Offset"), 0x40);
  EXPECT_EQ(registers[0].at("Value"), 0x12345678);

  CliProcess plain(args({"registers", "read", "40"}));
  ASSERT_EQ(plain.waitExit(), 0) << plain.err();
  // The plain output shows the offset with three hex digits and the value with eight.
  EXPECT_THAT(plain.out(), HasSubstr("0x040  0x12345678"));

  // The line is well formed, so the refusal is a failed operation with status 1 and not a command
  // line error with 2.
  CliProcess refused(args({"registers", "write", "24C", "1"}));
  EXPECT_EQ(refused.waitExit(), 1) << "the page's offset rules hold";
}

TEST_F(NetworkCommandsTest, FieldsListReadAndWrite) {
  // Listing the fields needs no host, so none is named.
  CliProcess list({"fields", "list", "--json", "--program-dir", dir.path().string()});
  ASSERT_EQ(list.waitExit(), 0) << list.err();
  const Json table = list.lastJson().at("result");
  ASSERT_TRUE(table.is_array());
  EXPECT_EQ(table[0].at("ID"), "ip");

  CliProcess write(args({"fields", "write", "offlineTime=1500"}));
  ASSERT_EQ(write.waitExit(), 0) << write.err();

  CliProcess read(args({"fields", "read", "offlineTime", "--json"}));
  ASSERT_EQ(read.waitExit(), 0) << read.err();
  // Field values come back as text, hence the comparison with "1500" and not with a number.
  EXPECT_EQ(read.lastJson().at("result").at("FieldValues").at("offlineTime"), "1500");

  CliProcess plain(args({"fields", "read", "offlineTime"}));
  ASSERT_EQ(plain.waitExit(), 0) << plain.err();
  EXPECT_THAT(plain.out(), HasSubstr("离线判定时间（ms）"));
}

TEST_F(NetworkCommandsTest, UpgradeHostSendsTheFirmwareByTftp) {
  // Started on port 0, so the port really in use is looked up and passed on through
  // --test-tftp-port.
  auto tftp = SimUpgradeServer::start(*hosts, 0);
  ASSERT_TRUE(tftp) << tftp.error().message();
  const std::string port = std::to_string((*tftp)->tftpAddress(ip)->port);
  Bytes image(3000);
  // The pattern wraps at 256, so byte 37 is 259 - 256 = 3, and neighbouring bytes always differ.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  const std::string file = dir.write("app.bin", image);
  CliProcess p(args({"upgrade-host", "--file", file, "--json", "--test-tftp-port", port, "--test-report-ms", "10000"}));
  ASSERT_EQ(p.waitExit(120s), 0) << p.err() << p.out();
  const Json outcome = p.lastJson();
  expectOutcome(outcome, true, false);
  // Either end state counts as a completed transfer here; the exit status was already required to
  // be 0.
  EXPECT_THAT(outcome.at("result").at("State").get<std::string>(), ::testing::AnyOf("success", "warning"));
  EXPECT_FALSE(eventArgs(p, "rcu-upgrade-progress").empty());

  // Both commands share one function, so this checks that it still tells them apart: the .bin file
  // accepted as firmware is refused as a configuration.
  CliProcess wrongKind(args({"config-host", "--file", file}));
  EXPECT_EQ(wrongKind.waitExit(), 1);
  EXPECT_THAT(wrongKind.err(), HasSubstr("配置下发请选择 DAT 文件"));
}

}  // namespace
