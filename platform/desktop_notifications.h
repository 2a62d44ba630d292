// Notifications on the host's desktop: the freedesktop.org notification
// service on the session bus, through libnotify. One thread of the notifier's
// own makes every call and delivers every event, so callers on any thread see
// the same order the service sent.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct DesktopNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  int expire_ms = -1;  // -1: the service's default; 0: until the user closes it
  bool silent = false;
};

// What became of a shown notification; each comes at most once, and closed
// never after activated.
struct DesktopNotificationEvents {
  std::function<void()> activated;  // the user clicked it (the "default" action)
  // The service closed it: 1 expired, 2 dismissed by the user, 3 closed on
  // request, 4 any other reason.
  std::function<void(std::uint32_t reason)> closed;
};

class DesktopNotifier {
 public:
  // The process's notifier, connected on first use; nullptr when the process
  // has no session bus (DBUS_SESSION_BUS_ADDRESS unset) or cannot reach it.
  static DesktopNotifier* Get();

  // Shows a notification and waits for the service's answer. False, with
  // the service's reason in `error`, when it refuses or cannot be reached.
  bool Show(const DesktopNotification& notification, DesktopNotificationEvents events, std::string& error);

 private:
  DesktopNotifier() = default;
};

}  // namespace platform
