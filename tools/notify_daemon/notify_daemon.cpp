// A desktop notification service for tests: org.freedesktop.Notifications on
// the session bus that DBUS_SESSION_BUS_ADDRESS names (a private bus of the
// test). It prints "ready" once it owns the name, keeps what it was shown,
// and on request clicks or closes a notification or refuses new ones, through
// a second interface on the same object, /org/freedesktop/Notifications:
//
//   org.kelvars.test.NotificationControl
//     Shown() -> s           the notifications so far as a JSON array: id,
//                            app_name, replaces_id, app_icon, summary, body,
//                            actions, hints (name -> printed value), expire_timeout
//     Click(u id)            ActionInvoked(id, "default"), then NotificationClosed(id, 2)
//     Close(u id, u reason)  NotificationClosed(id, reason)
//     Refuse(b)              while set, Notify answers with an error
//     NeverReply(b)          while set, calls to org.freedesktop.Notifications
//                            get no answer at all (they are kept, unanswered)
//
// It ends on SIGTERM or when its bus goes away.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as" name="capabilities"/></method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
    <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
  </interface>
  <interface name="org.kelvars.test.NotificationControl">
    <method name="Shown"><arg direction="out" type="s" name="json"/></method>
    <method name="Click"><arg direction="in" type="u" name="id"/></method>
    <method name="Close"><arg direction="in" type="u" name="id"/><arg direction="in" type="u" name="reason"/></method>
    <method name="Refuse"><arg direction="in" type="b" name="refuse"/></method>
    <method name="NeverReply"><arg direction="in" type="b" name="never"/></method>
  </interface>
</node>)";

// State that every method call shares through the user-data pointer given when both interfaces are
// registered; the name-lost and SIGTERM callbacks also reach it, but only to quit the loop.
struct Service {
  GMainLoop* loop = nullptr;
  // Every accepted Notify in arrival order, replacements included, so one id can appear in several
  // entries.
  nlohmann::json shown = nlohmann::json::array();
  // Ids that can still be clicked or closed; CloseOne removes them, so an id gets at most one
  // NotificationClosed until a later Notify with that id reopens it.
  std::set<guint32> open;
  // Starts at 1 and advances only when a Notify asks for a fresh id (replaces_id 0).
  guint32 next_id = 1;
  bool refuse = false;
  bool never_reply = false;
  std::vector<GDBusMethodInvocation*> unanswered;  // kept: dropping one would answer it
};

// Signals always go out on the Notifications interface, even when a control call caused them, and
// with no destination, so every listener on the bus receives them.
void Emit(GDBusConnection* bus, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, signal, args, nullptr);
}

// Returns silently for an id that is unknown or already closed, so closing twice or clicking after
// closing sends nothing more.
void CloseOne(Service& s, GDBusConnection* bus, guint32 id, guint32 reason) {
  if (s.open.erase(id) == 0) return;  // closed once only
  Emit(bus, "NotificationClosed", g_variant_new("(uu)", id, reason));
}

// The & formats borrow the strings from params, so they are read only while params is alive; the @
// formats take references to actions and hints, which are released at the end.
nlohmann::json Notification(GVariant* params, guint32 id) {
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 expire = 0;
  GVariant* actions = nullptr;
  GVariant* hints = nullptr;
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &expire);
  nlohmann::json n = {{"id", id},           {"app_name", app}, {"replaces_id", replaces},   {"app_icon", icon},
                      {"summary", summary}, {"body", body},    {"expire_timeout", expire}};
  n["actions"] = nlohmann::json::array();
  gsize count = 0;
  // The returned array is newly allocated but its strings are borrowed from actions, so only the
  // array itself is freed.
  const gchar** keys = g_variant_get_strv(actions, &count);
  for (gsize i = 0; i < count; ++i) n["actions"].push_back(keys[i]);
  g_free(keys);
  n["hints"] = nlohmann::json::object();
  GVariantIter it;
  g_variant_iter_init(&it, hints);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // Each hint becomes text from g_variant_print without type annotations, e.g. an int32 value 5
  // becomes "5"; iter_loop frees the previous value on each step, so the loop holds no reference
  // to release.
  while (g_variant_iter_loop(&it, "{&sv}", &key, &value)) {
    gchar* text = g_variant_print(value, FALSE);
    n["hints"][key] = text;
    g_free(text);
  }
  g_variant_unref(actions);
  g_variant_unref(hints);
  return n;
}

// One handler serves both interfaces and dispatches on the method name alone; the interface name
// matters only for the never-reply check.
void OnMethod(GDBusConnection* bus, const gchar*, const gchar*, const gchar* interface_name, const gchar* method_name,
              GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  Service& s = *static_cast<Service*>(data);
  const std::string method = method_name;
  // Only calls on the Notifications interface are held; control calls are still answered, so a
  // test can turn NeverReply off again.
  if (s.never_reply && std::string(interface_name) == kInterface) {
    s.unanswered.push_back(call);
    return;
  }
  if (method == "GetCapabilities") {
    // The list ends in nullptr because the ^as format reads up to a null entry.
    const gchar* caps[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (method == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(ssss)", "kelvars-test-notifications", "kelvars", "1", "1.2"));
  } else if (method == "Notify") {
    // The refusal is checked before any id is taken, so a refused Notify uses no id and is not
    // recorded in shown.
    if (s.refuse) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                 "notifications are turned off");
      return;
    }
    guint32 replaces = 0;
    g_variant_get_child(params, 1, "u", &replaces);
    // Example: the first Notify with replaces_id 0 gets id 1 and next_id becomes 2; a later Notify
    // with replaces_id 1 keeps id 1, adds a second entry and reopens it; replaces_id 7 returns 7
    // even if 7 was never shown, and leaves next_id unchanged.
    const guint32 id = replaces != 0 ? replaces : s.next_id++;
    s.shown.push_back(Notification(params, id));
    s.open.insert(id);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
  } else if (method == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    // Reason 3 is the desktop notifications spec's code for a close requested through
    // CloseNotification.
    CloseOne(s, bus, id, 3);
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (method == "Shown") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(s)", s.shown.dump().c_str()));
  } else if (method == "Click") {
    guint32 id = 0;
    g_variant_get(params, "(u)", &id);
    // ActionInvoked is sent only for an open id and comes before NotificationClosed with reason 2;
    // for an unknown or closed id neither signal is sent, but the call still succeeds.
    if (s.open.count(id) != 0) Emit(bus, "ActionInvoked", g_variant_new("(us)", id, "default"));
    CloseOne(s, bus, id, 2);  // a desktop takes a clicked notification away
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (method == "Close") {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    // The reason is passed through unchecked, so a test can send any code.
    CloseOne(s, bus, id, reason);
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (method == "Refuse") {
    gboolean refuse = FALSE;
    g_variant_get(params, "(b)", &refuse);
    s.refuse = refuse != FALSE;
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (method == "NeverReply") {
    gboolean never = FALSE;
    g_variant_get(params, "(b)", &never);
    s.never_reply = never != FALSE;
    g_dbus_method_invocation_return_value(call, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method_name);
  }
}

}  // namespace

int main() {
  Service service;
  GError* error = nullptr;
  // Each setup failure prints the GError message and exits with 1 before the loop runs.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node == nullptr) {
    std::fprintf(stderr, "bad interface description: %s\n", error->message);
    return 1;
  }
  // The same vtable and Service serve every interface in kIntrospection, all registered on kPath.
  static const GDBusInterfaceVTable vtable = {OnMethod, nullptr, nullptr, {}};
  for (GDBusInterfaceInfo** iface = node->interfaces; *iface != nullptr; ++iface)
    if (g_dbus_connection_register_object(bus, kPath, *iface, &vtable, &service, nullptr, &error) == 0) {
      std::fprintf(stderr, "cannot register %s: %s\n", (*iface)->name, error->message);
      return 1;
    }
  // The loop exists before the name callbacks or the signal source can run; none of them run until
  // g_main_loop_run dispatches.
  service.loop = g_main_loop_new(nullptr, FALSE);
  // With DO_NOT_QUEUE, a name already owned by someone else means the lost callback runs and the
  // service quits instead of waiting in a queue; "ready" is printed only once the name is ours,
  // and flushed so a reader on a pipe sees it at once.
  g_bus_own_name_on_connection(
      bus, kInterface, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar* name, gpointer data) {
        std::fprintf(stderr, "lost the name %s\n", name);
        g_main_loop_quit(static_cast<Service*>(data)->loop);
      },
      &service, nullptr);
  // SIGTERM arrives as a main-loop source, so quitting happens on the loop's own thread; the
  // source removes itself because one quit is enough.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Service*>(data)->loop);
        return G_SOURCE_REMOVE;
      },
      &service);
  g_main_loop_run(service.loop);
  return 0;
}
