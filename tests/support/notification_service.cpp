#include "tests/support/notification_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/machine_fixture.h"
#include "tests/support/ui_driver.h"

namespace testing_support {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kControl = "org.kelvars.test.NotificationControl";

// A session bus that starts no services: nothing of the host answers in
// place of the test's own service.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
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
  config_ = std::filesystem::path(KELVARS_TEST_TMP) / ("session-bus-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".conf");
  std::filesystem::create_directories(config_.parent_path());
  WriteHostFile(config_, kBusConfig);
  bus_ = std::make_unique<BackgroundProgram>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--config-file=" + config_.string(), "--nofork", "--print-address=1"});
  if (!bus_->WaitForOutput("\n", std::chrono::seconds(20))) {
    ADD_FAILURE() << "the session bus did not start";
    return;
  }
  const std::string& out = bus_->Output();
  const std::string address = out.substr(0, out.find('\n'));
  ProgramOptions options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = address;
  service_ = std::make_unique<BackgroundProgram>(BinPath("notify_daemon"), std::vector<std::string>{}, options);
  if (!service_->WaitForOutput("ready\n", std::chrono::seconds(20))) {
    ADD_FAILURE() << "the notification service did not start";
    return;
  }
  GError* error = nullptr;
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
  service_.reset();
  bus_.reset();
  std::filesystem::remove(config_);
}

std::string NotificationService::Call(const char* method, GVariant* args) const {
  if (control_ == nullptr) {
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return "";
  }
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(control_, kName, kPath, kControl, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    ADD_FAILURE() << method << ": " << error->message;
    g_clear_error(&error);
    return "";
  }
  std::string answer;
  if (g_variant_n_children(reply) == 1) {
    GVariant* first = g_variant_get_child_value(reply, 0);
    if (g_variant_is_of_type(first, G_VARIANT_TYPE_STRING)) answer = g_variant_get_string(first, nullptr);
    g_variant_unref(first);
  }
  g_variant_unref(reply);
  return answer;
}

std::vector<nlohmann::json> NotificationService::Shown() const {
  const auto list = nlohmann::json::parse(Call("Shown", nullptr), nullptr, false);
  if (!list.is_array()) return {};
  return list.get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> NotificationService::AwaitShown(std::size_t count) const {
  std::vector<nlohmann::json> shown;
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

}  // namespace testing_support
