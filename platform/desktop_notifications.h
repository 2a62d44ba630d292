// Notifications on the host's desktop: the freedesktop.org notification
// service on the session bus, through GDBus. One thread of the notifier's own
// makes every call and delivers every event, so callers on any thread see the
// same order the service sent. That thread never blocks on the bus: the
// connection and each call run asynchronously with a bound of their own, and
// a caller waits for its answer no longer than it asked.
#pragma once
#include <chrono>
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
// never after activated. They come on the notifier's thread.
struct DesktopNotificationEvents {
  std::function<void()> activated;  // the user clicked it (the "default" action)
  // The service closed it: 1 expired, 2 dismissed by the user, 3 closed on
  // request, 4 any other reason.
  std::function<void(std::uint32_t reason)> closed;
};

class DesktopNotifier {
 public:
  // The process's notifier; nullptr when the process has no session bus
  // (DBUS_SESSION_BUS_ADDRESS unset). It connects at the first Show.
  static DesktopNotifier* Get();

  enum class Result {
    kShown,
    kNoBus,   // nothing takes connections at the bus's address
    kFailed,  // refused, or no answer within the bound; `error` says which
  };
  // Shows a notification, connecting first when it must, and waits at most
  // `bound` in all for the service's answer. A notification that is shown
  // only after its caller gave up is taken away again and tells nothing.
  // When the bound ran out, on the way to the bus or to the service, `error`
  // is "not shown within <bound> ms".
  Result Show(const DesktopNotification& notification, DesktopNotificationEvents events,
              std::chrono::milliseconds bound, std::string& error);

 private:
  class Loop;
  explicit DesktopNotifier(Loop* loop) : loop_(loop) {}
  Loop* loop_;  // never destroyed
};

}  // namespace platform
