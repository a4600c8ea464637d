// The progress of long commands: the figures of one line, a bar redrawn in place on a terminal,
// and a plain line per tenth elsewhere.
#include "cli/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Unit = ProgressMeter::Unit;

// Checks the text of whole lines, bar included, with elapsed times passed in so that no clock is
// involved.
TEST(ProgressTest, LineShowsAmountPercentRateAndTimeLeft) {
  struct Case {
    int64_t done, total;
    std::chrono::milliseconds elapsed;
    std::string expected;
  };
  // First case: 12288 of 24576 bytes fills 12 of 24 cells; 12288 bytes in 4 s is 3072 B/s, and the
  // other 12288 bytes need 4 s more. With nothing done there is no rate, and with all done no time
  // left.
  const std::vector<Case> cases = {
      {12288, 24576, 4000ms, "设备 0x10 [############............]  50%  12.0 KiB/24.0 KiB  3.0 KiB/s  剩余 0:04"},
      {0, 2048, 0ms, "设备 0x10 [........................]   0%  0 B/2.0 KiB"},
      {2048, 2048, 2000ms, "设备 0x10 [########################] 100%  2.0 KiB/2.0 KiB  1.0 KiB/s"},
      {3 << 20, 6 << 20, 1000ms, "设备 0x10 [############............]  50%  3.0 MiB/6.0 MiB  3.0 MiB/s  剩余 0:01"},
      {300, 120000 * 1024, 1000ms, "设备 0x10 [........................]   0%  300 B/117.2 MiB  300 B/s  剩余 113:46:39"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressMeter::line("设备 0x10", c.done, c.total, c.elapsed, Unit::Bytes, 24), c.expected);
  }
  // Amounts in Seconds are given in milliseconds, and such a line has no rate or time left.
  EXPECT_EQ(ProgressMeter::line("搜索设备", 15000, 60000, 15s, Unit::Seconds, 0), "搜索设备  25%  15s/60s");
  EXPECT_EQ(ProgressMeter::line("x", 5, 0, 1s, Unit::Bytes, 0), "x   0%  5 B/0 B  5 B/s") << "no total yet";
}

TEST(ProgressTest, PlainOutputHasOneLinePerTenth) {
  std::ostringstream out;
  {
    ProgressMeter meter(out, false);
    // Steps of 7 end at 994, still in the ninth tenth, so the separate update at 1000 is what
    // produces the 100 % line.
    for (int64_t done = 0; done <= 1000; done += 7) meter.update("读取日志", done, 1000);
    meter.update("读取日志", 1000, 1000);
  }
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;  // 0 %, 10 %, …, 100 %
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_THAT(text, HasSubstr("100%"));
}

TEST(ProgressTest, TerminalRedrawsOneLineAndKeepsNotesAboveIt) {
  std::ostringstream out;
  {
    // The meter lives in an inner scope so that its destructor has written the last newline before
    // the text is read.
    ProgressMeter meter(out, true);
    meter.update("设备 0x10", 0, 100);
    meter.note("设备 0x10：写入 Flash");
    // This normally comes well within the redraw interval of the first update, so it shows that
    // completion bypasses the limit.
    meter.update("设备 0x10", 100, 100);  // the end is always drawn
    meter.update("设备 0x11", 50, 100);   // a new label starts a new line
  }
  const std::string text = out.str();
  EXPECT_THAT(text, HasSubstr("\r\x1b[2K设备 0x10：写入 Flash\n"));
  EXPECT_THAT(text, HasSubstr("100%"));
  EXPECT_THAT(text, HasSubstr(" 100%  100 B/100 B"));
  // The newline before the erase sequence comes from end(), which the change of label calls.
  EXPECT_THAT(text, HasSubstr("\n\r\x1b[2K设备 0x11"));
  EXPECT_EQ(text.back(), '\n') << "the meter ends its line when it goes";
}

}  // namespace
