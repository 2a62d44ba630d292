#include "platform/desktop_notifications.h"

#include <libnotify/notify.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace platform {
namespace {

// A main loop on a context of its own, the thread's default context, so the
// bus proxy that libnotify makes on it delivers the service's signals here.
// It runs until the process ends, like every process-wide object.
class NotifierThread {
 public:
  NotifierThread() : context_(g_main_context_new()) {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    std::thread([this, &ready] {
      g_main_context_push_thread_default(context_);
      GMainLoop* loop = g_main_loop_new(context_, FALSE);
      ready.set_value();
      g_main_loop_run(loop);
    }).detach();
    started.wait();
  }

  // Runs `task` on the thread and waits until it is done.
  void Run(std::function<void()> task) {
    struct Call {
      std::function<void()> task;
      std::promise<void> done;
    };
    auto* call = new Call{std::move(task), {}};
    std::future<void> done = call->done.get_future();
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<Call*>(data);
          c->task();
          c->done.set_value();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<Call*>(data); });
    done.wait();
  }

 private:
  GMainContext* context_;
};

NotifierThread& Thread() {
  static auto* thread = new NotifierThread;  // never destroyed
  return *thread;
}

// What a shown notification still has to tell; freed with the notification.
struct Pending {
  DesktopNotificationEvents events;
  bool activated = false;
};

void OnDefaultAction(NotifyNotification*, char*, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (pending->activated) return;
  pending->activated = true;
  if (pending->events.activated) pending->events.activated();
}

void OnClosed(NotifyNotification* notification, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  // A click closes it too; the click was its end.
  if (!pending->activated && pending->events.closed) {
    const int reason = notify_notification_get_closed_reason(notification);
    pending->events.closed(reason >= 1 && reason <= 3 ? static_cast<std::uint32_t>(reason) : 4);
  }
  g_object_unref(notification);  // the reference Show kept for this moment
}

}  // namespace

DesktopNotifier* DesktopNotifier::Get() {
  static DesktopNotifier* notifier = []() -> DesktopNotifier* {
    // Only a bus the session names: no bus is started for us.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return nullptr;
    bool connected = false;
    Thread().Run([&] {
      GError* error = nullptr;
      // The process's shared session connection, which libnotify uses too;
      // this reference keeps it for the rest of the process.
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (bus == nullptr) {
        g_clear_error(&error);
        return;
      }
      // A session bus that goes away must not end the program with it.
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      connected = true;
    });
    return connected ? new DesktopNotifier : nullptr;  // never destroyed
  }();
  return notifier;
}

bool DesktopNotifier::Show(const DesktopNotification& notification, DesktopNotificationEvents events,
                           std::string& error) {
  bool shown = false;
  Thread().Run([&] {
    const char* app = notification.app_name.empty() ? "application" : notification.app_name.c_str();
    if (!notify_is_initted()) {
      if (!notify_init(app)) {
        error = "the notification library did not start";
        return;
      }
    } else {
      notify_set_app_name(app);
    }
    NotifyNotification* n = notify_notification_new(notification.summary.c_str(), notification.body.c_str(), nullptr);
    notify_notification_set_timeout(n, notification.expire_ms);
    if (notification.silent) notify_notification_set_hint(n, "suppress-sound", g_variant_new_boolean(TRUE));
    auto* pending = new Pending{std::move(events)};
    g_object_set_data_full(G_OBJECT(n), "kelvars-pending", pending,
                           [](gpointer data) { delete static_cast<Pending*>(data); });
    // The click on the notification itself; desktops that list it name it by the application.
    notify_notification_add_action(n, "default", app, OnDefaultAction, pending, nullptr);
    g_signal_connect(n, "closed", G_CALLBACK(OnClosed), pending);
    GError* failure = nullptr;
    if (notify_notification_show(n, &failure)) {
      shown = true;  // OnClosed lets go of it
      return;
    }
    error = failure != nullptr ? failure->message : "not shown";
    g_clear_error(&failure);
    g_object_unref(n);
  });
  return shown;
}

}  // namespace platform
