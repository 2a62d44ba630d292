#include "platform/desktop_notifications.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

using Clock = std::chrono::steady_clock;

// One notification on its way. Its caller waits for the answer until the
// deadline and then gives it up; the loop answers only one not given up.
struct Request {
  DesktopNotification notification;
  DesktopNotificationEvents events;
  std::chrono::milliseconds bound{0};
  Clock::time_point deadline;
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool given_up = false;
  DesktopNotifier::Result result = DesktopNotifier::Result::kFailed;
  std::string error;
};
using RequestPtr = std::shared_ptr<Request>;

// Gives the request its answer unless its caller gave up.
void Answer(Request& r, DesktopNotifier::Result result, std::string error) {
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.given_up) return;
  r.answered = true;
  r.result = result;
  r.error = std::move(error);
  r.changed.notify_all();
}

// Why a request failed when its deadline passed, whichever side saw it first:
// its caller giving up, the connection's timer or the call's own time-out.
std::string NotShownWithin(std::chrono::milliseconds bound) {
  return "not shown within " + std::to_string(bound.count()) + " ms";
}

// GLib and GDBus take time-outs in whole milliseconds; 0 would not wait at all.
guint MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<guint>(std::clamp<std::int64_t>(left, 1, G_MAXINT));
}

// Texts go on the bus as D-Bus strings, which must be UTF-8.
std::string ValidUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// What a shown notification still has to tell.
struct Shown {
  DesktopNotificationEvents events;
  bool activated = false;
};

}  // namespace

// A GLib main loop on a context of its own, run by a thread of its own until
// the process ends; every member but the context is used on that thread only.
class DesktopNotifier::Loop {
 public:
  explicit Loop(std::string address) : context_(g_main_context_new()), address_(std::move(address)) {
    std::thread([context = context_] {
      // The thread's default context: the calls' answers and the service's
      // signals are delivered here.
      g_main_context_push_thread_default(context);
      g_main_loop_run(g_main_loop_new(context, FALSE));
    }).detach();
  }

  // From any thread: the loop takes the request up.
  void Post(RequestPtr request) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<Posted*>(data);
          r->loop->Take(r->request);
          return G_SOURCE_REMOVE;
        },
        new Posted{this, std::move(request)}, [](gpointer data) { delete static_cast<Posted*>(data); });
  }

  // Waits for the request's answer until its deadline, then gives it up.
  void Await(Request& r) {
    if (!g_main_context_is_owner(context_)) {
      std::unique_lock<std::mutex> lock(r.mutex);
      if (!r.changed.wait_until(lock, r.deadline, [&r] { return r.answered; })) r.given_up = true;
      return;
    }
    // Shown from an event's callback, on the loop's own thread: nobody else
    // turns the loop, so it turns here until the answer or the deadline.
    GSource* wake = g_timeout_source_new(MsLeft(r.deadline));
    g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(wake, context_);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.answered) break;
        if (Clock::now() >= r.deadline) {
          r.given_up = true;
          break;
        }
      }
      g_main_context_iteration(context_, TRUE);
    }
    g_source_destroy(wake);
    g_source_unref(wake);
  }

 private:
  enum class Bus { kNone, kConnecting, kConnected, kUnreachable, kSilent };
  struct Posted {
    Loop* loop;
    RequestPtr request;
  };

  void Take(const RequestPtr& request) {
    switch (bus_) {
      case Bus::kNone:
        waiting_.push_back(request);
        Connect(request->deadline);
        break;
      case Bus::kConnecting: waiting_.push_back(request); break;
      case Bus::kConnected: Send(request); break;
      case Bus::kUnreachable: Answer(*request, Result::kNoBus, bus_failure_); break;
      case Bus::kSilent: Answer(*request, Result::kFailed, bus_failure_); break;
    }
  }

  // The connection and its authentication run on a worker of GDBus; a bus
  // that has not answered by the deadline of the first request counts as
  // silent for the rest of the process.
  void Connect(Clock::time_point deadline) {
    bus_ = Bus::kConnecting;
    connect_deadline_ = deadline;
    connecting_ = g_cancellable_new();
    g_dbus_connection_new_for_address(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, connecting_,
        [](GObject*, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
          static_cast<Loop*>(data)->Connected(connection, error);
          g_clear_error(&error);
        },
        this);
    connect_timer_ = g_timeout_source_new(MsLeft(deadline));
    g_source_set_callback(
        connect_timer_,
        [](gpointer data) -> gboolean {
          static_cast<Loop*>(data)->ConnectTimedOut();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(connect_timer_, context_);
  }

  void ConnectTimedOut() {
    g_source_unref(connect_timer_);
    connect_timer_ = nullptr;
    if (bus_ != Bus::kConnecting) return;
    bus_ = Bus::kSilent;
    bus_failure_ = "the session bus did not answer";
    g_cancellable_cancel(connecting_);
    // The requests whose time ran out with the connection's fail for that;
    // later ones because the bus is silent.
    for (const auto& r : std::exchange(waiting_, {}))
      Answer(*r, Result::kFailed, r->deadline <= connect_deadline_ ? NotShownWithin(r->bound) : bus_failure_);
  }

  void Connected(GDBusConnection* connection, GError* error) {
    if (connect_timer_ != nullptr) {
      g_source_destroy(connect_timer_);
      g_source_unref(connect_timer_);
      connect_timer_ = nullptr;
    }
    g_clear_object(&connecting_);
    if (bus_ != Bus::kConnecting) {  // past its bound
      if (connection != nullptr) {
        g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        g_object_unref(connection);
      }
      return;
    }
    if (connection == nullptr) {
      bus_ = Bus::kUnreachable;
      bus_failure_ = error != nullptr ? error->message : "no session bus";
      for (const auto& r : std::exchange(waiting_, {})) Answer(*r, Result::kNoBus, bus_failure_);
      return;
    }
    connection_ = connection;  // kept for the rest of the process
    bus_ = Bus::kConnected;
    g_dbus_connection_signal_subscribe(
        connection_, kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
           gpointer data) { static_cast<Loop*>(data)->Signal(name, params); },
        this, nullptr);
    for (const auto& r : std::exchange(waiting_, {})) Send(r);
  }

  void Send(const RequestPtr& r) {
    {
      std::lock_guard<std::mutex> lock(r->mutex);
      if (r->given_up) return;  // nobody waits for it any more
    }
    const DesktopNotification& n = r->notification;
    const std::string app = ValidUtf8(n.app_name.empty() ? "application" : n.app_name);
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The click on the notification itself; desktops that list it name it by the application.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", app.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(::getpid()));
    if (n.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    GVariant* args = g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, "", ValidUtf8(n.summary).c_str(),
                                   ValidUtf8(n.body).c_str(), &actions, &hints, static_cast<gint32>(n.expire_ms));
    g_dbus_connection_call(
        connection_, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(MsLeft(r->deadline)), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Posted> call(static_cast<Posted*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          call->loop->Notified(*call->request, reply, error);
          if (reply != nullptr) g_variant_unref(reply);
          g_clear_error(&error);
        },
        new Posted{this, r});
  }

  void Notified(Request& r, GVariant* reply, GError* error) {
    if (reply == nullptr) {
      // The call's time-out is the request's deadline.
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        Answer(r, Result::kFailed, NotShownWithin(r.bound));
        return;
      }
      if (error != nullptr) g_dbus_error_strip_remote_error(error);
      Answer(r, Result::kFailed, error != nullptr ? error->message : "not shown");
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.given_up) {
      lock.unlock();
      // Its caller counted it as failed: it does not stay on the desktop.
      g_dbus_connection_call(connection_, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      return;
    }
    shown_[id] = Shown{std::move(r.events)};
    r.answered = true;
    r.result = Result::kShown;
    r.changed.notify_all();
  }

  void Signal(const gchar* name, GVariant* params) {
    if (g_str_equal(name, "ActionInvoked") && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* key = nullptr;
      g_variant_get(params, "(u&s)", &id, &key);
      const auto it = shown_.find(id);
      if (it == shown_.end() || it->second.activated || !g_str_equal(key, "default")) return;
      it->second.activated = true;
      const auto activated = it->second.events.activated;  // the callback may show another one
      if (activated) activated();
    } else if (g_str_equal(name, "NotificationClosed") && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      auto gone = shown_.extract(id);
      // A click closes it too; the click was its end.
      if (gone.empty() || gone.mapped().activated || !gone.mapped().events.closed) return;
      gone.mapped().events.closed(reason >= 1 && reason <= 3 ? reason : 4);
    }
  }

  GMainContext* const context_;
  const std::string address_;
  Bus bus_ = Bus::kNone;
  std::string bus_failure_;  // why a bus that is not connected is not
  GCancellable* connecting_ = nullptr;
  Clock::time_point connect_deadline_;  // the first waiting request's
  GSource* connect_timer_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::vector<RequestPtr> waiting_;  // for the connection
  std::map<std::uint32_t, Shown> shown_;
};

DesktopNotifier* DesktopNotifier::Get() {
  static DesktopNotifier* notifier = []() -> DesktopNotifier* {
    // Only a bus the session names: no bus is started for us.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return nullptr;
    return new DesktopNotifier(new Loop(address));  // never destroyed
  }();
  return notifier;
}

DesktopNotifier::Result DesktopNotifier::Show(const DesktopNotification& notification,
                                              DesktopNotificationEvents events, std::chrono::milliseconds bound,
                                              std::string& error) {
  auto request = std::make_shared<Request>();
  request->notification = notification;
  request->events = std::move(events);
  request->bound = bound;
  request->deadline = Clock::now() + bound;
  loop_->Post(request);
  loop_->Await(*request);
  DesktopNotificationEvents unused;  // let go of here, by the caller, unless it was shown
  std::lock_guard<std::mutex> lock(request->mutex);
  unused = std::move(request->events);
  if (!request->answered) {
    error = NotShownWithin(bound);
    return Result::kFailed;
  }
  error = request->error;
  return request->result;
}

}  // namespace platform
