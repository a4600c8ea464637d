// Serial ports on Windows without hardware: under Wine, platform/serial_pair_wine_test.sh links
// two COM names of the Wine prefix to the two ends of a pseudo-terminal pair and names them in
// RCU_TEST_SERIAL_PAIR ("COM21,COM22"). Without it the pair tests skip.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/serial_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kBound = 10s;

// Holds only the two port names; each test opens the ends it needs. A skip or failed assertion in
// SetUp keeps the test body from running.
class SerialPair : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pair = std::getenv("RCU_TEST_SERIAL_PAIR");
    if (pair == nullptr) GTEST_SKIP() << "no serial pair (RCU_TEST_SERIAL_PAIR)";
    std::string names(pair);
    const size_t comma = names.find(',');
    ASSERT_NE(comma, std::string::npos) << names;
    // For "COM21,COM22" the comma is at 5, so a_ takes the first five characters and b_ everything
    // from 6 on.
    a_ = names.substr(0, comma);
    b_ = names.substr(comma + 1);
  }

  std::string a_, b_;
};

// One deadline covers all the reads together, so a slow trickle cannot extend the wait. An error
// or a timeout (0 bytes) ends the loop early, and the caller's comparison then fails on the short
// text.
std::string readText(SerialPort& port, size_t want) {
  std::string out;
  uint8_t buf[64];
  const auto deadline = Clock::now() + kBound;
  while (out.size() < want) {
    auto n = port.readUntil(buf, deadline);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

TEST_F(SerialPair, BytesPassBothWaysAndTheRateChangesAtOnce) {
  auto a = openSerialPort(a_, 115200);
  ASSERT_TRUE(a) << a.error().message();
  auto b = openSerialPort(b_, 115200);
  ASSERT_TRUE(b) << b.error().message();

  // The length is given because the first byte is NUL; without it the string would end up empty.
  const std::string binary("\x00\x7E\xFF\x0D\x0A\x11\x13", 7);  // raw: no translation, no XON/XOFF
  auto written = (*a)->write(asBytes(binary));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, binary.size());
  EXPECT_EQ(readText(**b, binary.size()), binary);

  // Ends on 115200 again, so both ends have the same rate for the transfer that follows.
  for (int baud : {9600, 115200}) {
    SCOPED_TRACE(baud);
    EXPECT_TRUE((*b)->setBaud(baud));
  }
  ASSERT_TRUE((*b)->write(asBytes("back")));
  EXPECT_EQ(readText(**a, 4), "back");
  EXPECT_FALSE((*a)->setBaud(0));
}

TEST_F(SerialPair, ReadEndsAtItsDeadlineAndAtCloseFromAnotherThread) {
  auto a = openSerialPort(a_, 9600);
  ASSERT_TRUE(a) << a.error().message();
  uint8_t buf[8];
  // The deadline is built from this same instant, so the elapsed time checked below cannot fall
  // short merely because the clock was read twice.
  const auto start = Clock::now();
  auto none = (*a)->readUntil(buf, start + 150ms);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, 0u);
  EXPECT_GE(Clock::now() - start, 150ms);

  SerialPort* port = a->get();
  auto reader = std::async(std::launch::async, [port] {
    uint8_t b[8];
    return port->read(b);
  });
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout) << "the read returned early";
  // Sets the closing event that the reader waits on between its looks at the driver, and returns
  // only after that read has left and the handle is closed.
  port->close();
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready) << "close did not end the read";
  auto ended = reader.get();
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().is(ErrorCode::Closed));
  EXPECT_EQ(ended.error().message(), kSerialPortClosed);

  port->close();  // idempotent
  EXPECT_TRUE((*a)->write(asBytes("x")).error().is(ErrorCode::Closed));
  // The rate must be positive here: setBaud checks it before the closed state, so 0 would give the
  // invalid-rate error instead.
  EXPECT_TRUE((*a)->setBaud(9600).error().is(ErrorCode::Closed));
}

TEST_F(SerialPair, AnOpenPortIsOursAlone) {
  // Windows' serial driver admits one open handle; Wine's pseudo-terminal ports admit many.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine does not keep a second program off a port";
  }
  auto a = openSerialPort(a_, 9600);
  ASSERT_TRUE(a) << a.error().message();
  auto again = openSerialPort(a_, 9600);
  ASSERT_FALSE(again);
  // Windows reports a port in use as access denied, so code 5 must lead to the "in use"
  // explanation.
  EXPECT_TRUE(again.error().message().starts_with(explainPortOpenError(5 /* ERROR_ACCESS_DENIED */)))
      << again.error().message();
  (*a)->close();
  // The temporary port closes itself at the end of this statement.
  EXPECT_TRUE(openSerialPort(a_, 9600)) << "the port stayed taken after close";
}

TEST(SerialPort, AMissingPortIsExplained) {
  auto missing = openSerialPort("COM199", 9600);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(explainPortOpenError(2 /* ERROR_FILE_NOT_FOUND */) + "：open COM199: "))
      << missing.error().message();
  // openError rebuilds the message but keeps the system error's code, so callers can still tell a
  // missing port by its code.
  EXPECT_TRUE(missing.error().is(ErrorCode::NotFound));
  EXPECT_FALSE(openSerialPort("COM199", 0));
}

// With no serial device the registry key may be absent, which counts as an empty list and not as
// an error.
TEST(SerialPort, ListingNeverFailsWithoutPorts) {
  auto ports = listSerialPorts();
  ASSERT_TRUE(ports) << ports.error().message();
  for (const SerialPortInfo& p : *ports) EXPECT_FALSE(p.name.empty());
}

}  // namespace
