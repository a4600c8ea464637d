// The command line's parsing: a wrong command line is one clear line and exit status 2 before
// anything runs; help lists the options with examples; the host's address aims the search.
#include "cli/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/temp_dir_testing.h"

namespace {

using ::testing::HasSubstr;

// An empty exit means the command line was accepted and the command should run. A number is the
// status the program would end with.
struct Parsed {
  std::optional<int> exit;
  std::string out;
  std::string err;
  CliOptions options;
};

// Every call starts from fresh streams and a default CliOptions, so no option or message carries
// over from one case to the next. The streams are read only after parseCli has returned, when all
// its text is in.
Parsed parse(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  Parsed p;
  p.exit = parseCli(args, CliStreams{out, err}, p.options);
  p.out = out.str();
  p.err = err.str();
  return p;
}

struct BadUsage {
  std::vector<std::string> args;
  std::string says;  // part of the one line
};

// Holds a firmware file that exists. A burn case about another option names this file, because a
// missing one is a mistake of its own, as the missing.hex case shows.
class CommandsTest : public ::testing::Test {
 protected:
  TempDir dir{"rcu-cli-test-"};
  std::string firmware = dir.write("fw.hex", std::string_view(":00000001FF\n"));
};

TEST_F(CommandsTest, BadUsageIsOneLineAndExitStatusTwo) {
  // Each row pairs one mistake with the text that must name it. 1FF and 100 are well-formed
  // hexadecimal but above FF, so they are refused as addresses; in "10,1FF" one bad entry refuses
  // the whole list. Port 70000 is above 65535.
  const std::vector<BadUsage> cases = {
      {{"flash"}, "未知命令：flash"},
      {{"ports", "--colour"}, "--colour"},
      {{"burn", "--port", "/dev/ttyS0", "--file", "missing.hex", "--address", "10"}, "文件不存在：missing.hex"},
      {{"burn", "--port", "/dev/ttyS0", "--file", firmware, "--address", "GG"}, "设备地址须为十六进制"},
      {{"burn", "--port", "/dev/ttyS0", "--file", firmware, "--address", "10,1FF"}, "设备地址须为十六进制"},
      {{"burn", "--port", "/dev/ttyS0", "--file", firmware}, "--address"},
      {{"burn", "--file", firmware, "--address", "10"}, "--port"},
      {{"burn", "--port", "/dev/ttyS0", "--udp", "127.0.0.1", "--file", firmware, "--address", "10"}, "--udp"},
      {{"burn", "--udp", "127.0.0.1:70000", "--file", firmware, "--address", "10"}, "请输入有效的 IPv4 地址和端口"},
      {{"burn", "--port", "/dev/ttyS0", "--file", firmware, "--group"}, "--kind"},
      {{"search", "--port", "/dev/ttyS0", "--start", "100"}, "目标地址须为十六进制"},
      {{"hosts", "--target", "localhost"}, "定向搜索地址须为 IPv4 地址"},
      {{"read-log"}, "--host"},
      {{"read-log", "--host", "room-1203"}, "主机须为 IPv4 地址或 MAC 地址"},
      {{"read-log", "--host", "127.0.0.1", "--all", "--length", "10"}, "--all 与 --length"},
      {{"read-log", "--host", "127.0.0.1", "--out", "log.txt"}, ".csv、.json 或 .dat"},
      {{"read-log", "--host", "127.0.0.1", "--out", "/no/such/folder/log.csv"}, "导出文件的目录不存在"},
      {{"read-sram", "--host", "127.0.0.1", "--address", "20000000"}, "--length"},
      {{"read-sram", "--host", "127.0.0.1", "--address", "20000000", "--length", "8", "--out", "x.csv"}, ".dat"},
      {{"upgrade-host", "--host", "127.0.0.1", "--file", "missing.bin"}, "文件不存在"},
      {{"registers", "--host", "127.0.0.1"}, "subcommand"},
      {{"registers", "--host", "127.0.0.1", "write", "1C"}, "value"},
      {{"registers", "--host", "127.0.0.1", "read", "XYZ"}, "寄存器偏移须为十六进制"},
      {{"fields", "write", "--host", "127.0.0.1", "room"}, "字段写入须为 ID=值"},
      {{"fields", "read"}, "--host"},
  };
  for (const BadUsage& c : cases) {
    const Parsed p = parse(c.args);
    // Set after parsing so that a failure shows the printed message too. front() needs at least
    // one argument in every row.
    SCOPED_TRACE(c.args.front() + " … → " + p.err);
    // An accepted command line gives nullopt, which never equals a number, so it fails here as
    // well.
    EXPECT_EQ(p.exit, kExitUsage);
    EXPECT_EQ(p.out, "");
    EXPECT_THAT(p.err, HasSubstr(c.says));
    // Counting the line breaks catches both a message spread over several lines and one that lacks
    // its final newline.
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << "one line";
    EXPECT_THAT(p.err, HasSubstr("--help")) << "and where to find the usage";
  }
}

TEST_F(CommandsTest, HelpOfEveryCommandListsItsOptionsAndExamples) {
  for (const std::string command : {"ports", "search", "burn", "hosts", "read-log", "read-sram", "upgrade-host",
                                    "config-host", "registers", "fields"}) {
    // Nothing but --help is given, so help must win over the check for required options: read-log
    // without --host is a usage error, yet read-log --help exits with 0.
    const Parsed p = parse({command, "--help"});
    SCOPED_TRACE(command);
    EXPECT_EQ(p.exit, kExitOk);
    EXPECT_EQ(p.err, "");
    EXPECT_THAT(p.out, HasSubstr("rcu-assistant " + command));
    EXPECT_THAT(p.out, HasSubstr("--json"));
    EXPECT_THAT(p.out, HasSubstr("--program-dir"));
  }
  EXPECT_THAT(parse({"hosts", "--help"}).out, HasSubstr("BROADCAST")) << "the search without --target is said";
  EXPECT_THAT(parse({"burn", "--help"}).out, HasSubstr("--address"));
  EXPECT_THAT(cliCommandSummary(), HasSubstr("upgrade-host"));
}

TEST_F(CommandsTest, AHostGivenByAddressIsSearchedAtThatAddressOnly) {
  Parsed byIP = parse({"read-log", "--host", "127.20.30.40", "--length", "100"});
  ASSERT_EQ(byIP.exit, std::nullopt) << byIP.err;
  // The target was not given, and its default is empty, so parseCli must have taken it from
  // --host.
  EXPECT_EQ(byIP.options.network.target, "127.20.30.40");
  EXPECT_EQ(byIP.options.length, 100);

  // The words after read are collected as offsets in the order given, still as text.
  Parsed byMac = parse({"registers", "--host", "00:1A:2B:3C:4D:5E", "read", "0", "4"});
  ASSERT_EQ(byMac.exit, std::nullopt) << byMac.err;
  EXPECT_EQ(byMac.options.network.target, "") << "a MAC alone asks for a broadcast search";
  EXPECT_EQ(byMac.options.subcommand, "read");
  EXPECT_EQ(byMac.options.offsets, (std::vector<std::string>{"0", "4"}));

  // With a MAC as the host, an explicit --target is kept and aims the search.
  Parsed both = parse({"read-log", "--host", "00:1A:2B:3C:4D:5E", "--target", "127.20.30.40"});
  ASSERT_EQ(both.exit, std::nullopt) << both.err;
  EXPECT_EQ(both.options.network.target, "127.20.30.40");

  Parsed hosts = parse({"hosts"});
  ASSERT_EQ(hosts.exit, std::nullopt) << hosts.err;
  EXPECT_EQ(hosts.options.network.target, "");
}

TEST_F(CommandsTest, OptionsKeepThePageDefaultsAndTakeGlobalOnesAfterTheCommand) {
  Parsed p = parse({"burn", "--udp", "127.0.0.1", "--file", firmware, "--address", "10,11", "--address", "12",
                    "--json", "--program-dir", "/tmp/x"});
  ASSERT_EQ(p.exit, std::nullopt) << p.err;
  // Comma lists and repeated options add up in order: "10,11" followed by "12" gives three
  // addresses.
  EXPECT_EQ(p.options.addresses, (std::vector<std::string>{"10", "11", "12"}));
  EXPECT_TRUE(p.options.json);
  EXPECT_EQ(p.options.programDir, "/tmp/x");
  // None of these was on the command line, so they must equal the initial values in LinkOptions.
  // Changing a default there means changing it here.
  EXPECT_EQ(p.options.link.appBaud, 9600);
  EXPECT_EQ(p.options.link.bootBaud, 2400);
  EXPECT_EQ(p.options.link.upgradeBaud, 115200);
  EXPECT_EQ(p.options.link.from, "FE");
  EXPECT_EQ(p.options.link.timeout, 1500);
}

}  // namespace
