#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#ifndef _WIN32
#include "platform/netns_testing.h"
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 5s;  // generous bound for anything that must end "at once"
const UdpAddress kLoopbackAny{Ipv4Address::loopback(), 0};

std::unique_ptr<UdpSocket> bindLoopback() {
  auto s = UdpSocket::bind(kLoopbackAny);
  EXPECT_TRUE(s) << s.error().message();
  return s ? std::move(*s) : nullptr;
}

std::string receiveText(UdpSocket& s, UdpAddress* sender = nullptr) {
  uint8_t buf[2048];
  UdpReceived r = s.receive(buf, Clock::now() + kBound);
  EXPECT_EQ(r.status, UdpReceiveStatus::Ok) << (r.error ? r.error->message() : "");
  if (sender != nullptr) *sender = r.sender;
  return std::string(asText(ByteView(buf, r.size)));
}

TEST(UdpSocket, BindsAnyPortAndReportsTheSender) {
  auto a = bindLoopback(), b = bindLoopback();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->localAddress().port, 0);
  EXPECT_EQ(a->localAddress().ip, Ipv4Address::loopback());

  ASSERT_TRUE(a->sendTo(b->localAddress(), asBytes("hello"), Clock::now() + kBound));
  UdpAddress sender;
  EXPECT_EQ(receiveText(*b, &sender), "hello");
  EXPECT_EQ(sender, a->localAddress());

  // A datagram longer than the buffer is cut to it.
  ASSERT_TRUE(b->sendTo(a->localAddress(), asBytes("0123456789")));
  uint8_t small[4];
  UdpReceived r = a->receive(small, Clock::now() + kBound);
  ASSERT_EQ(r.status, UdpReceiveStatus::Ok);
  EXPECT_EQ(r.size, sizeof small);
}

TEST(UdpSocket, BindingATakenPortFailsWithTheSystemsText) {
  auto a = bindLoopback();
  ASSERT_TRUE(a);
  auto again = UdpSocket::bind(a->localAddress());
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message().starts_with("bind " + a->localAddress().text() + ": ")) << again.error().message();
#ifndef _WIN32
  EXPECT_EQ(again.error().message(), "bind " + a->localAddress().text() + ": Address already in use");
#endif
}

TEST(UdpSocket, ReceiveEndsAtTheDeadline) {
  auto a = bindLoopback();
  ASSERT_TRUE(a);
  uint8_t buf[16];
  auto start = Clock::now();
  UdpReceived r = a->receive(buf, start + 100ms);
  EXPECT_EQ(r.status, UdpReceiveStatus::Timeout);
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_EQ(a->receive(buf, start).status, UdpReceiveStatus::Timeout);  // already passed
}

TEST(UdpSocket, CloseEndsABlockedReceiveFromAnotherThread) {
  auto a = bindLoopback();
  ASSERT_TRUE(a);
  UdpSocket* s = a.get();
  auto receiver = std::async(std::launch::async, [s] {
    uint8_t buf[16];
    return s->receive(buf).status;
  });
  EXPECT_EQ(receiver.wait_for(200ms), std::future_status::timeout) << "receive returned early";
  s->close();
  ASSERT_EQ(receiver.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(receiver.get(), UdpReceiveStatus::Closed);

  s->close();  // idempotent
  uint8_t buf[16];
  EXPECT_EQ(s->receive(buf).status, UdpReceiveStatus::Closed);
  EXPECT_FALSE(s->sendTo(UdpAddress{Ipv4Address::loopback(), 9}, asBytes("x")));
}

TEST(UdpSocket, ConnectedSocketTalksOnlyToItsPeer) {
  auto a = bindLoopback(), peer = bindLoopback(), stranger = bindLoopback();
  ASSERT_TRUE(a && peer && stranger);
  EXPECT_FALSE(a->send(asBytes("no peer yet")));
  EXPECT_EQ(a->peerAddress(), UdpAddress{});
  ASSERT_TRUE(a->connect(peer->localAddress()));
  EXPECT_EQ(a->peerAddress(), peer->localAddress());

  ASSERT_TRUE(stranger->sendTo(a->localAddress(), asBytes("stranger")));
  ASSERT_TRUE(peer->sendTo(a->localAddress(), asBytes("peer")));
  UdpAddress sender;
  EXPECT_EQ(receiveText(*a, &sender), "peer");
  EXPECT_EQ(sender, peer->localAddress());

  ASSERT_TRUE(a->send(asBytes("to peer"), Clock::now() + kBound));
  EXPECT_EQ(receiveText(*peer), "to peer");
}

// A datagram to a closed port comes back as ICMP port unreachable; Linux reports it on the
// next call of a connected socket. The socket must stay usable.
TEST(UdpSocket, PortUnreachableIsTransient) {
#ifdef _WIN32
  // Windows reports it as a connection reset on the next receive; Wine passes no ICMP reports on.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine does not report ICMP port unreachable";
  }
#endif
  auto gone = bindLoopback();
  ASSERT_TRUE(gone);
  UdpAddress closedPort = gone->localAddress();
  gone->close();

  auto a = bindLoopback();
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->connect(closedPort));
  ASSERT_TRUE(a->send(asBytes("anyone?")));
  uint8_t buf[16];
  UdpReceived r = a->receive(buf, Clock::now() + kBound);
  ASSERT_EQ(r.status, UdpReceiveStatus::Transient);
  ASSERT_TRUE(r.error);
#ifndef _WIN32
  EXPECT_NE(r.error->message().find("Connection refused"), std::string::npos) << r.error->message();
#endif

  // A pending report left by the first datagram does not fail the next send.
  ASSERT_TRUE(a->send(asBytes("again")));
  std::this_thread::sleep_for(50ms);  // let the second ICMP arrive
  EXPECT_TRUE(a->send(asBytes("and again"))) << "send failed on an earlier datagram's ICMP";
}

#ifndef _WIN32
int rmemMax() {
  std::ifstream in("/proc/sys/net/core/rmem_max");
  int bytes = 0;
  in >> bytes;
  return bytes;
}

// Without CAP_NET_ADMIN the system caps the buffer at net.core.rmem_max; what is granted is
// reported, and a request under the cap is granted as it is.
void expectCappedByTheSystem() {
  const int cap = rmemMax();
  ASSERT_GT(cap, 0);
  auto a = bindLoopback();
  ASSERT_TRUE(a);
  auto over = a->setReceiveBuffer(cap * 2);
  ASSERT_TRUE(over) << over.error().message();
  EXPECT_EQ(*over, cap);
  auto under = a->setReceiveBuffer(cap / 2);
  ASSERT_TRUE(under) << under.error().message();
  EXPECT_EQ(*under, cap / 2);
}

TEST(UdpSocketReceiveBuffer, GrantsWhatThePermissionsAllowAndReportsIt) {
  if (::geteuid() != 0) {
    expectCappedByTheSystem();
    return;
  }
  // Root passes the cap.
  auto a = bindLoopback();
  ASSERT_TRUE(a);
  const int beyondCap = rmemMax() * 2;
  auto forced = a->setReceiveBuffer(beyondCap);
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_EQ(*forced, beyondCap);

  // And without the capability, in a child that gives it up.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(77);
    expectCappedByTheSystem();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop root here to check the capped path";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the capped checks failed in the child (see above)";
}

#endif

TEST(UdpSocketReceiveBuffer, RefusesImpossibleSizesAndClosedSockets) {
  auto a = bindLoopback();
  ASSERT_TRUE(a);
  for (int bytes : {0, -1, -(1 << 30)}) {
    SCOPED_TRACE(bytes);
    auto refused = a->setReceiveBuffer(bytes);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find(std::to_string(bytes)), std::string::npos) << refused.error().message();
  }
  a->close();
  auto closed = a->setReceiveBuffer(1 << 20);
  ASSERT_FALSE(closed);
  EXPECT_NE(closed.error().message().find("Bad file descriptor"), std::string::npos) << closed.error().message();
}

// A burst sent before the reader takes anything is kept whole once the buffer holds it (the
// default buffer of about 208 KB keeps only a part of this one).
TEST(UdpSocketReceiveBuffer, ALargeBufferKeepsABurst) {
  constexpr int kDatagrams = 1000;
  constexpr size_t kDatagramBytes = 1000;
  constexpr int kAsked = 8 << 20;
  auto receiver = bindLoopback(), sender = bindLoopback();
  ASSERT_TRUE(receiver && sender);
  auto granted = receiver->setReceiveBuffer(kAsked);
  ASSERT_TRUE(granted) << granted.error().message();
  // On loopback each datagram costs the buffer about twice its size.
  if (size_t(*granted) < 4 * kDatagrams * kDatagramBytes) {
    GTEST_SKIP() << "the system grants only " << *granted << " bytes (net.core.rmem_max)";
  }
  const Bytes payload(kDatagramBytes, 0x5A);
  for (int i = 0; i < kDatagrams; ++i) ASSERT_TRUE(sender->sendTo(receiver->localAddress(), payload, Clock::now() + kBound));
  Bytes buf(2048);
  int received = 0;
  while (receiver->receive(buf, Clock::now() + 200ms).status == UdpReceiveStatus::Ok) ++received;
  EXPECT_EQ(received, kDatagrams);
}

class LoopbackOnly : public ::testing::Test {
 protected:
  void SetUp() override { setUdpLoopbackOnly(true); }
  void TearDown() override { setUdpLoopbackOnly(false); }
};

// The sockets are bound to 127.0.0.1, from where the kernel routes nothing off the machine, so
// even a broken rule could not send anywhere else.
TEST_F(LoopbackOnly, RefusesEveryDestinationOutside127) {
  auto a = bindLoopback(), b = bindLoopback();
  ASSERT_TRUE(a && b);
  for (const char* ip : {"192.0.2.1", "255.255.255.255", "10.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(ip);
    Status s = a->sendTo(UdpAddress{*Ipv4Address::parse(ip), 3341}, asBytes("x"));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(std::string(ip) + ":3341"), std::string::npos) << s.error().message();
    EXPECT_NE(s.error().message().find("127.0.0.0/8"), std::string::npos) << s.error().message();
  }
#ifndef _WIN32
  // 0.0.0.0 means this machine to the kernel, but is outside 127.0.0.0/8 to the rule (Windows
  // refuses to connect to it at all).
  ASSERT_TRUE(a->connect(UdpAddress{Ipv4Address::any(), b->localAddress().port}));
  EXPECT_FALSE(a->send(asBytes("x")));
#endif

  ASSERT_TRUE(b->sendTo(UdpAddress{*Ipv4Address::parse("127.0.0.1"), b->localAddress().port}, asBytes("ok")));
  EXPECT_EQ(receiveText(*b), "ok");
}

}  // namespace

#ifndef _WIN32
namespace {

// Broadcasts need SO_BROADCAST. Sent inside a network namespace of the test's own, to the
// directed broadcast address of a veth pair that exists only there.
TEST(UdpSocketBroadcast, NeedsThePermission) {
  inNewNetworkNamespace(
      "ip link add rcu0 type veth peer name rcu1 && ip addr add 10.20.30.40/24 brd + dev rcu0 && "
      "ip link set rcu1 up && ip link set rcu0 up && ip link set lo up",
      [] {
        auto receiver = UdpSocket::bind(UdpAddress{Ipv4Address::any(), 0});
        auto sender = UdpSocket::bind(UdpAddress{*Ipv4Address::parse("10.20.30.40"), 0});
        ASSERT_TRUE(receiver && sender);
        const UdpAddress to{*Ipv4Address::parse("10.20.30.255"), (*receiver)->localAddress().port};

        Status refused = (*sender)->sendTo(to, asBytes("x"));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message().find("Permission denied"), std::string::npos) << refused.error().message();

        ASSERT_TRUE((*sender)->setBroadcast(true));
        ASSERT_TRUE((*sender)->sendTo(to, asBytes("search")));
        UdpAddress from;
        EXPECT_EQ(receiveText(**receiver, &from), "search");
        EXPECT_EQ(from, (*sender)->localAddress());
      });
}

}  // namespace
#endif
