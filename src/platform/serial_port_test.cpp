/*
 * Checks the serial port against a pseudo-terminal instead of hardware. The fixture creates the
 * pair, a test opens the slave by its path through openSerialPort, and the test then plays the
 * device with plain system calls on the master. Settings and bytes are thus judged by what the
 * kernel reports, not by what the port says of itself. Tests of a blocked read run it in a second
 * thread and end it from the first, by close() or by closing the master. The open-failure and
 * listing tests need no pair.
 */
#include "platform/serial_port.h"

// The port under test is configured with the kernel's termios2, whose headers clash with glibc's
// <termios.h> (pulled in by <pty.h>): declare openpty by hand instead.
#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

// Both settings pointers can be void here because the fixture passes null for them, and C linkage
// matches the symbol by name alone.
extern "C" int openpty(int* master, int* slave, char* name, const void* termp, const void* winp);

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 5s;  // generous bound for anything that must end "at once"

// A pseudo-terminal pair: the test plays the device on the master side, the port under test
// opens the slave by its path.
class PtyTest : public ::testing::Test {
 protected:
  // The fixture keeps its own slave descriptor open, so the master sees no hangup while the port
  // under test is not open.
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
  }
  void TearDown() override {
    // -1 marks a descriptor that a test has already closed; closing its number again could hit an
    // unrelated descriptor that has since reused it.
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  // The slave's settings, read through the master.
  termios2 mode() {
    termios2 t = {};
    EXPECT_EQ(::ioctl(master_, TCGETS2, &t), 0);
    return t;
  }

  // Collects at least `n` bytes, or returns what came within kBound, so lost data shows up as a
  // failed comparison and not as a hang.
  std::string readMaster(size_t n) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + kBound;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p = {master_, POLLIN, 0};
      // The short poll brings the loop back to its clock check every 100 ms when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t got = ::read(master_, buf, sizeof buf);
      if (got > 0) out.append(buf, size_t(got));
    }
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(PtyTest, OpensRawEightNOneAtTheBaudRate) {
  auto port = openSerialPort(path_, 9600);
  ASSERT_TRUE(port) << port.error().message();
  termios2 t = mode();
  // CSIZE covers several bits, so the masked value is compared with CS8 as a whole; testing for a
  // nonzero result would accept other sizes too.
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  // termios2 holds the rate twice: as a code within CBAUD and as a plain number in c_ospeed. Both
  // must agree.
  EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(B9600));
  EXPECT_EQ(t.c_ospeed, 9600u);
}

TEST_F(PtyTest, BytesPassUnchangedBothWays) {
  auto port = openSerialPort(path_, 115200);
  ASSERT_TRUE(port) << port.error().message();
  // Bytes a cooked terminal would change: CR, LF, XON/XOFF, Ctrl-C, 0xFF.
  const Bytes sent = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0xFF, 0x00, 0x7F};
  ASSERT_TRUE((*port)->write(sent));
  EXPECT_EQ(readMaster(sent.size()), std::string(sent.begin(), sent.end()));

  // The other direction goes through the slave's input processing, where ICRNL, IXON or ISIG would
  // alter or swallow some of these bytes.
  ASSERT_EQ(::write(master_, sent.data(), sent.size()), ssize_t(sent.size()));
  Bytes got;
  while (got.size() < sent.size()) {
    // With 3 bytes of room the 8 sent need at least three reads, for example 3, 3 and 2.
    uint8_t buf[3];  // smaller than what is waiting: a read returns what fits
    auto n = (*port)->read(buf);
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_GE(*n, 1u);
    ASSERT_LE(*n, sizeof buf);
    got.insert(got.end(), buf, buf + *n);
  }
  EXPECT_EQ(got, sent);
}

TEST_F(PtyTest, SetBaudChangesTheTerminalsRate) {
  auto port = openSerialPort(path_, 9600);
  ASSERT_TRUE(port) << port.error().message();
  struct Case {
    int baud;
    tcflag_t code;
  };
  // 250000 and 31250 have no B constant and must appear as BOTHER with the number in the speed
  // fields. Ending on 19200 checks that a standard code replaces BOTHER again.
  for (Case c : {Case{115200, B115200}, Case{250000, BOTHER}, Case{31250, BOTHER}, Case{19200, B19200}}) {
    SCOPED_TRACE(c.baud);
    ASSERT_TRUE((*port)->setBaud(c.baud));
    termios2 t = mode();
    EXPECT_EQ(t.c_cflag & CBAUD, c.code);
    EXPECT_EQ(t.c_ospeed, speed_t(c.baud));
    EXPECT_EQ(t.c_ispeed, speed_t(c.baud));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));  // the rest of the mode stays
  }
  EXPECT_FALSE((*port)->setBaud(0));
}

TEST_F(PtyTest, CloseEndsABlockedReadFromAnotherThread) {
  auto port = openSerialPort(path_, 9600);
  ASSERT_TRUE(port) << port.error().message();
  // The reader borrows the port. `port` is declared before the future, whose destructor waits for
  // the thread, so the port outlives the read even when an assertion returns early.
  SerialPort* p = port->get();
  auto reader = std::async(std::launch::async, [p] {
    uint8_t buf[16];
    return p->read(buf);
  });
  // A timeout is the wanted result here: it shows that the read is still waiting when close() is
  // called.
  EXPECT_EQ(reader.wait_for(200ms), std::future_status::timeout) << "read returned without data";
  p->close();
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
  Result<size_t> r = reader.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kSerialPortClosed);

  p->close();  // idempotent
  uint8_t buf[1];
  // The first read must fail before error() is taken from the second, which also shows that the
  // closed state lasts.
  EXPECT_TRUE(!p->read(buf) && p->read(buf).error().is(ErrorCode::Closed));
  EXPECT_FALSE(p->write(Bytes{1}));
  EXPECT_FALSE(p->setBaud(9600));
}

TEST_F(PtyTest, OtherSideGoingAwayEndsTheReadWithAnError) {
  auto port = openSerialPort(path_, 9600);
  ASSERT_TRUE(port) << port.error().message();
  ::close(slave_);  // only the port's descriptor keeps the slave open now
  // Keeps TearDown from closing the descriptor a second time.
  slave_ = -1;
  SerialPort* p = port->get();
  auto reader = std::async(std::launch::async, [p] {
    uint8_t buf[16];
    return p->read(buf);
  });
  std::this_thread::sleep_for(50ms);
  ::close(master_);
  master_ = -1;
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
  Result<size_t> r = reader.get();
  ASSERT_FALSE(r);
  // ErrorCode::Closed is kept for the caller's own close(); a lost device must give another code
  // and name the port.
  EXPECT_FALSE(r.error().is(ErrorCode::Closed)) << r.error().message();
  EXPECT_NE(r.error().message().find(path_), std::string::npos) << r.error().message();
}

TEST(SerialPortOpen, FailsWithTheSystemsReason) {
  struct Case {
    const char* path;
    int baud;
    const char* expected;
  };
  // /dev/null exists but is no terminal, so it fails on a terminal request. The same path with
  // rate 0 must report the rate instead.
  for (Case c :
       {Case{"/dev/rcu-no-such-port", 9600, "No such file or directory"},
        Case{"/dev/null", 9600, "Inappropriate ioctl for device"}, Case{"/dev/null", 0, "invalid baud rate"}}) {
    SCOPED_TRACE(c.path);
    auto port = openSerialPort(c.path, c.baud);
    ASSERT_FALSE(port);
    EXPECT_NE(port.error().message().find(c.path), std::string::npos) << port.error().message();
    EXPECT_NE(port.error().message().find(c.expected), std::string::npos) << port.error().message();
  }
}

// A missing port gets the explanation before the system's text; errors without a common
// cause keep the system's text alone.
TEST(SerialPortOpen, ExplainsTheCommonCausesInFrontOfTheSystemsText) {
  auto missing = openSerialPort("/dev/rcu-no-such-port", 9600);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            explainPortOpenError(ENOENT) + "：open /dev/rcu-no-such-port: No such file or directory");
  EXPECT_TRUE(missing.error().is(ErrorCode::NotFound));

  struct Case {
    int errnum;
    const char* mentions;
  };
  // Each fragment is the part of the explanation that identifies its cause; an empty one means
  // that no explanation is expected.
  for (Case c : {Case{ENOENT, "不存在"}, Case{ENODEV, "不存在"}, Case{EACCES, "dialout"}, Case{EPERM, "dialout"},
                 Case{EBUSY, "占用"}, Case{ENOTTY, ""}, Case{EIO, ""}}) {
    SCOPED_TRACE(c.errnum);
    const std::string why = explainPortOpenError(c.errnum);
    // Needs its own branch because find("") succeeds in every string and would let an unwanted
    // explanation pass.
    if (*c.mentions == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.mentions), std::string::npos) << why;
    }
  }
}

// The list depends on the machine and may be empty, in which case only the success of the call is
// checked.
TEST(SerialPortList, ListsWithoutFailing) {
  auto ports = listSerialPorts();
  ASSERT_TRUE(ports) << ports.error().message();
  for (const SerialPortInfo& p : *ports) {
    EXPECT_FALSE(p.name.empty());
    // A device without a known product name must have an empty description, not its name repeated.
    EXPECT_NE(p.description, p.name);
  }
}

}  // namespace
