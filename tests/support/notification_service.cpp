/*
 * NotificationService runs a private session bus, a dbus-daemon started from a config it writes
 * into its own short folder, and starts the notify_daemon helper on that bus. It then opens its
 * own connection, through which Call drives the helper's control interface: Shown returns the
 * shown notifications as JSON, and Click, Close, Refuse and NeverReply steer it. SilentBus listens
 * on a Unix socket and accepts connections, but never writes to them. In both constructors
 * address_ is set only at the very end, so it stays empty after any failure.
 */
#include "tests/support/notification_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tests/support/machine_fixture.h"
#include "tests/support/ui_driver.h"

namespace testing_support {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kControl = "org.kelvars.test.NotificationControl";

// A session bus that starts no services: nothing of the host answers in
// place of the test's own service.
constexpr const char* kBusConfigHead =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
)";
// The default policy lets any client own any name and send anywhere, so the helper can take the
// notifications name.
constexpr const char* kBusConfigTail = R"(
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

NotificationService::NotificationService() {
  if (folder_.path().empty()) return;
  // The daemon's socket goes into the folder: a killed daemon leaves it behind.
  const std::filesystem::path config = folder_.path() / "bus.conf";
  WriteHostFile(config, std::string(kBusConfigHead) + "  <listen>unix:dir=" + folder_.path().string() + "</listen>" +
                            kBusConfigTail);
  bus_ = std::make_unique<BackgroundProgram>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--print-address=1"});
  // --print-address=1 writes the address and then a newline, so the newline shows that the whole
  // address is there.
  if (!bus_->WaitForOutput("\n", kProgramPatience)) {
    ADD_FAILURE() << "the session bus did not start";
    return;
  }
  const std::string& out = bus_->Output();
  const std::string address = out.substr(0, out.find('\n'));
  ProgramOptions options;
  // The helper joins this bus, not the host's.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = address;
  service_ = std::make_unique<BackgroundProgram>(BinPath("notify_daemon"), std::vector<std::string>{}, options);
  // The control connection is opened only after the helper reports ready, so the first call does
  // not come before its name is owned.
  if (!service_->WaitForOutput("ready\n", kProgramPatience)) {
    ADD_FAILURE() << "the notification service did not start";
    return;
  }
  GError* error = nullptr;
  // The message-bus flag makes the connection say Hello, so it can call the helper by its
  // well-known name.
  control_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (control_ == nullptr) {
    ADD_FAILURE() << "cannot reach the session bus: " << error->message;
    g_clear_error(&error);
    return;
  }
  address_ = address;
}

NotificationService::~NotificationService() {
  if (control_ != nullptr) {
    g_dbus_connection_close_sync(control_, nullptr, nullptr);
    g_object_unref(control_);
  }
  // The helper stops before the bus it is connected to.
  service_.reset();
  bus_.reset();
}

std::string NotificationService::Call(const char* method, GVariant* args) const {
  if (control_ == nullptr) {
    // A floating args would otherwise leak when no call is made; sinking and then unreffing frees
    // it.
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return "";
  }
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(control_, kName, kPath, kControl, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                  static_cast<int>(std::chrono::milliseconds(kPatience).count()), nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_clear_error(&error);
    return "";
  }
  std::string answer;
  // Only a reply holding one string gives an answer; any other reply gives "".
  if (g_variant_n_children(reply) == 1) {
    GVariant* first = g_variant_get_child_value(reply, 0);
    if (g_variant_is_of_type(first, G_VARIANT_TYPE_STRING)) answer = g_variant_get_string(first, nullptr);
    g_variant_unref(first);
  }
  g_variant_unref(reply);
  return answer;
}

std::vector<nlohmann::json> NotificationService::Shown() const {
  // Parsing with exceptions off yields a discarded value on bad or empty text, which is not an
  // array, so the result is an empty list.
  const auto list = nlohmann::json::parse(Call("Shown", nullptr), nullptr, false);
  if (!list.is_array()) return {};
  return list.get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> NotificationService::AwaitShown(std::size_t count) const {
  std::vector<nlohmann::json> shown;
  // shown keeps the last list read, even if it has fewer than count entries.
  Eventually([&] {
    shown = Shown();
    return shown.size() >= count;
  });
  return shown;
}

void NotificationService::Click(std::uint32_t id) const { Call("Click", g_variant_new("(u)", id)); }
void NotificationService::Close(std::uint32_t id, std::uint32_t reason) const {
  Call("Close", g_variant_new("(uu)", id, reason));
}
void NotificationService::Refuse(bool refuse) const { Call("Refuse", g_variant_new("(b)", refuse ? TRUE : FALSE)); }
void NotificationService::NeverReply(bool never) const {
  Call("NeverReply", g_variant_new("(b)", never ? TRUE : FALSE));
}

SilentBus::SilentBus() {
  if (folder_.path().empty()) return;
  const std::string path = (folder_.path() / "bus").string();
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf cuts a path longer than sun_path; the short folder keeps the path within that limit.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 16) != 0) {
    ADD_FAILURE() << "the silent bus cannot listen";
    return;
  }
  // Writing to the eventfd wakes the acceptor from its poll, which has no time-out.
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([listener = listener_, stop = stop_] {
    std::vector<int> taken;  // held open, never written to
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
      if (fds[0].revents != 0) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Accepted connections stay open and unanswered, so a client's handshake waits for a reply
        // that never comes.
        if (fd >= 0) taken.push_back(fd);
      }
    }
    for (const int fd : taken) ::close(fd);
  });
  address_ = "unix:path=" + path;
}

SilentBus::~SilentBus() {
  if (acceptor_.joinable()) {
    const std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) < 0) {
    }
    acceptor_.join();
  }
  // The descriptors close only after the join, so the thread never polls a closed one.
  if (stop_ >= 0) ::close(stop_);
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace testing_support
