#include "app/ports.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/temp_dir_testing.h"
#include "link/pty_testing.h"

namespace {

std::vector<std::string> sortedNames(const std::vector<std::string>& names) {
  std::vector<SerialPortInfo> ports;
  for (const auto& n : names) ports.push_back({n, "desc " + n});
  std::vector<std::string> out;
  for (const auto& p : sortPorts(ports)) {
    EXPECT_EQ(p.Description, "desc " + p.Name) << "a description travels with its port";
    out.push_back(p.Name);
  }
  return out;
}

}  // namespace

TEST(Ports, SortsNamesByTheirNumbers) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {{"COM10", "COM2", "COM1"}, {"COM1", "COM2", "COM10"}},
      {{"com3", "COM20", "Com4"}, {"com3", "Com4", "COM20"}},
      // A COM name without a number compares as text.
      {{"COMX", "COM10", "COM1"}, {"COM1", "COM10", "COMX"}},
      {{"COM1", "COM"}, {"COM", "COM1"}},
      // A bare number parses as well.
      {{"5", "COM3"}, {"COM3", "5"}},
      // Device paths: the trailing numbers of equal prefixes compare by value.
      {{"/dev/ttyUSB10", "/dev/ttyUSB2", "/dev/ttyS0", "/dev/ttyACM1", "/dev/ttyUSB1"},
       {"/dev/ttyACM1", "/dev/ttyS0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB10"}},
      {{"/dev/ttyS10", "/dev/ttyS9", "/dev/ttyS000000000000000000000001"},
       {"/dev/ttyS000000000000000000000001", "/dev/ttyS9", "/dev/ttyS10"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sortedNames(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(Ports, KeepsEveryNameWhenTheRuleIsNotAnOrder) {
  // COM10 < COM1X < COM2 < COM10: no order satisfies every pair, the sort must still end.
  std::vector<std::string> in = {"COM2", "COM1X", "COM10", "COM2", "COMZ", "COM1X"};
  auto out = sortedNames(in);
  std::sort(in.begin(), in.end());
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, in);
}

TEST(Ports, EncodesMembersByName) {
  EXPECT_EQ(Json(PortOption{"COM3", "USB Serial Port"}), (Json{{"Name", "COM3"}, {"Description", "USB Serial Port"}}));
}

// The demo's simulator announces its pseudo-terminal (through a symbolic link) so that the
// port list offers it; paths that are no terminal now, and ports listed already, are skipped.
TEST(Ports, AddsAnnouncedTerminalsThatAreNotListed) {
  TestPty pty;
  TempDir dir{"rcu-ports-"};
  const auto link = dir.path() / "bus";
  std::filesystem::create_symlink(pty.path(), link);
  const std::string file = dir.write("plain", Bytes{1});
  const std::vector<PortOption> listed{{"/dev/ttyS0", "板载"}};
  const std::string announced = link.string() + ":" + file + "::/dev/rcu-missing:/dev/ttyS0:" + pty.path();
  EXPECT_EQ(withExtraPorts(listed, announced),
            (std::vector<PortOption>{{"/dev/ttyS0", "板载"}, {link.string(), kExtraPortDescription}, {pty.path(), kExtraPortDescription}}));
  EXPECT_EQ(withExtraPorts(listed, ""), listed);
}
