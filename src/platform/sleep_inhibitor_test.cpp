/*
 * Runs the inhibitor against a private message bus, so the real login manager is not involved. A
 * fake manager serves Inhibit on its own thread and hands out the write end of a pipe. The test
 * thread then watches the read end: it reports end of file once the last copy of the write end is
 * closed, which is how a released lock is seen. A second test covers a bus without a manager and
 * an address that cannot be reached.
 */
#include "platform/sleep_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// GDBus checks calls against this signature: four strings in, one descriptor handle out.
constexpr char kManagerXml[] =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

// A stand-in for logind on a private bus: answers Inhibit with one end of a pipe and keeps the
// other, so the test sees the lock released when the pipe reports its end.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    // Blocks until run() has reported. `ready` lives on this stack frame and run() holds a
    // reference to it, so the constructor must not return earlier. The wait also makes loop_
    // visible to this thread.
    ok_ = started.get();
  }
  ~FakeLogind() {
    if (ok_) g_main_loop_quit(loop_);  // the loop runs only when the fake started
    // Joining comes before closing the pipes because onCall may still append to kept_ until the
    // thread ends. After the join no lock is needed.
    thread_.join();
    for (int fd : kept_) ::close(fd);
  }

  bool ok() const { return ok_; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Whether the lock handed out last is released (its pipe has ended), waiting up to `ms`.
  bool released(int ms) {
    int fd;
    {
      // Only the descriptor is copied under the lock; polling with mu_ held would block onCall for
      // up to `ms`.
      std::lock_guard lock(mu_);
      if (kept_.empty()) return false;
      fd = kept_.back();
    }
    pollfd p{fd, POLLIN, 0};
    // Nothing is ever written to the pipe, so poll wakes only when the write end is gone, and the
    // read then returns 0. A timeout means the lock is still held.
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::read(fd, &c, 1) == 0;
  }

 private:
  void run(const std::string& address, std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default at registration, so
    // this must precede g_dbus_connection_register_object. Otherwise onCall would not run in
    // loop_.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeLogind::onCall, nullptr, nullptr, {}};
    bool registered = bus != nullptr &&
                      g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                                        this, nullptr, nullptr) != 0;
    if (registered) {
      // The name is requested after the object is registered, so a client that finds the name also
      // finds the object.
      GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      registered = owned != nullptr;
      if (owned != nullptr) g_variant_unref(owned);
    }
    loop_ = g_main_loop_new(context, FALSE);
    // Reported on failure too, or the constructor would wait forever. loop_ is set first because
    // the destructor uses it.
    ready.set_value(registered);
    if (registered) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(node);
    if (bus != nullptr) g_object_unref(bus);
    g_clear_error(&error);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                     GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeLogind*>(self);
    const gchar *what, *who, *why, *mode;
    // "&s" borrows the strings from `params`; they are copied into calls_ below.
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int pipe[2];
    if (::pipe(pipe) != 0) return g_dbus_method_invocation_return_error(invocation, G_IO_ERROR, G_IO_ERROR_FAILED, "pipe");
    GUnixFDList* fds = g_unix_fd_list_new();
    // The list keeps its own duplicate of the write end. The original is closed next, since a copy
    // left open here would stop the pipe from ever reporting its end.
    const int index = g_unix_fd_list_append(fds, pipe[1], nullptr);
    ::close(pipe[1]);
    {
      // Recorded before the reply goes out, so calls() already holds the entry when keepAwake
      // returns.
      std::lock_guard lock(fake->mu_);
      fake->calls_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
      fake->kept_.push_back(pipe[0]);
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
    g_object_unref(fds);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
  std::vector<int> kept_;           // guarded by mu_
};

// A private message bus for the test, started with the system's dbus-daemon.
class PrivateBus {
 public:
  PrivateBus() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    const gchar* address = g_test_dbus_get_bus_address(bus_);
    // Copied because the bus object owns the string. Without an address address_ stays empty,
    // which the first test checks for.
    if (address != nullptr) address_ = address;
  }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  const std::string& address() const { return address_; }

 private:
  GTestDBus* bus_;
  std::string address_;
};

TEST(SleepInhibitor, HoldsALogindSleepLockUntilReleased) {
  if (g_find_program_in_path("dbus-daemon") == nullptr) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // Declared after `bus`, so it is destroyed first and its connection is gone before the daemon
  // stops.
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ok());

  auto inhibitor = logindInhibitor(bus.address(), "RCU Assistant");
  auto lock = inhibitor->keepAwake("正在烧写固件");
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(logind.calls(), std::vector<std::string>{"sleep|RCU Assistant|正在烧写固件|block"});
  // A pass here waits the full 50 ms, whereas the 5000 ms below is only an upper bound.
  EXPECT_FALSE(logind.released(50)) << "held while the lock lives";
  // `lock` is the Result; the arrow reaches the unique_ptr inside, and resetting that destroys the
  // lock and closes its descriptor.
  lock->reset();
  EXPECT_TRUE(logind.released(5000));
}

TEST(SleepInhibitor, FailsWithoutLogind) {
  if (g_find_program_in_path("dbus-daemon") == nullptr) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateBus bus;  // a bus on which nobody owns org.freedesktop.login1
  // The connection succeeds and the Inhibit call fails, hence the message about blocking sleep.
  // The address in the last check fails earlier, while connecting.
  auto lock = logindInhibitor(bus.address())->keepAwake("x");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().message().find("无法阻止系统休眠"), std::string::npos) << lock.error().message();
  EXPECT_FALSE(logindInhibitor("unix:path=/nonexistent/bus")->keepAwake("x"));
}

}  // namespace
