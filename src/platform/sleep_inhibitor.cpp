/*
 * Takes a sleep lock by calling Inhibit on the login manager over D-Bus and wraps the returned
 * descriptor in an object whose destructor closes it. keepAwake connects, calls, pulls the
 * descriptor out of the reply and turns a failure at any of these steps into a message. The
 * inhibitor itself stores only two constant strings, so concurrent calls share no changing state
 * of its own.
 */
#include "platform/sleep_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr int kCallTimeoutMs = 5000;

// The descriptor logind handed out; closing it releases the lock.
class FdSleepLock : public SleepLock {
 public:
  explicit FdSleepLock(int fd) : fd_(fd) {}
  ~FdSleepLock() override { ::close(fd_); }

 private:
  const int fd_;
};

// Takes ownership of `error` and frees it. The caller's pointer dangles afterwards, so keepAwake
// returns right after using this.
std::string errorText(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

class LogindInhibitor : public SleepInhibitor {
 public:
  LogindInhibitor(std::string busAddress, std::string who) : busAddress_(std::move(busAddress)), who_(std::move(who)) {}

  Result<std::unique_ptr<SleepLock>> keepAwake(std::string_view why) override {
    GError* error = nullptr;
    GDBusConnection* bus =
        busAddress_.empty()
            ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
            : g_dbus_connection_new_for_address_sync(
                  busAddress_.c_str(),
                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    if (bus == nullptr) return fail("无法连接系统总线：" + errorText(error));
    GUnixFDList* fds = nullptr;
    // The "s" format needs a null-terminated string, which a string_view does not guarantee.
    const std::string reason(why);
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kLogindName, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", who_.c_str(), reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return fail("无法阻止系统休眠：" + errorText(error));
    // The "h" value is an index into `fds`, not a descriptor.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // g_unix_fd_list_get duplicates the descriptor, so dropping the list closes only the list's
    // copy and `fd` keeps the lock. Without a list, `error` is still null and the text becomes
    // "unknown error".
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds != nullptr) g_object_unref(fds);
    if (fd < 0) return fail("无法阻止系统休眠：" + errorText(error));
    return std::unique_ptr<SleepLock>(std::make_unique<FdSleepLock>(fd));
  }

 private:
  const std::string busAddress_;
  const std::string who_;
};

}  // namespace

std::unique_ptr<SleepInhibitor> logindInhibitor(std::string busAddress, std::string who) {
  return std::make_unique<LogindInhibitor>(std::move(busAddress), std::move(who));
}
