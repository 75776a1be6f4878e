/*
 * Runs a private dbus-daemon in its own process group and, on a thread with its own GLib main
 * loop, exports a minimal org.kde.StatusNotifierWatcher object there, so that a tray item under
 * test can register. `start` forks the daemon, reads its address from a pipe and waits until `run`
 * has connected and registered the object; `on_register_item` then records where the item lives
 * under `mutex_`. The query methods issue blocking calls from the caller's thread over the same
 * connection to read the item's properties and menu and to click entries. The destructor stops the
 * loop and joins the thread before closing the connection and ending the daemon's group.
 */
#include "app/status_notifier_watcher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace pellwick::testing {
namespace {

constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
               gpointer self) {
  // Every call other than item registration, host registration included, is accepted without
  // effect.
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<StatusNotifierWatcher*>(self)->on_register_item(sender ? sender : "",
                                                                service ? service : "");
  }
  // Each method gets an empty reply, so a caller never waits for a timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer) {
  // The watcher always claims a host is present, and any other property, the item list included,
  // reads as an empty string array.
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(1);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// No set-property handler: every property in the interface is read-only.
const GDBusInterfaceVTable kVtable = {on_method, on_get_property, nullptr, {}};

void request_watcher_name(GDBusConnection* bus, GError** error) {
  // Flag 4 asks the bus not to queue the request; the reply's code is not examined, so only a call
  // that fails sets `error`.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error);
  if (reply) g_variant_unref(reply);
}

}  // namespace

StatusNotifierWatcher::~StatusNotifierWatcher() {
  // The loop is quit and the thread joined before the connection is closed, since `run` still
  // dispatches on that connection until the loop returns.
  if (loop_) g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
  if (daemon_pid_ > 0) {
    // The services the bus started (the desktop portal and its backends, the keyring, ...) go
    // with it: some outlive their bus, and they would hold on to whatever they inherited.
    kill(-daemon_pid_, SIGTERM);
    // Only the daemon itself is reaped; the SIGKILL then ends any service in the group that
    // ignored SIGTERM.
    waitpid(daemon_pid_, nullptr, 0);
    kill(-daemon_pid_, SIGKILL);
  }
}

std::string StatusNotifierWatcher::start(bool take_name) {
  take_name_at_start_ = take_name;
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  daemon_pid_ = fork();
  if (daemon_pid_ < 0) return "fork failed";
  if (daemon_pid_ == 0) {
    // A process group of its own, which the services it starts join, so that the destructor
    // ends them all; and none of the test's own output: CTest waits until every process
    // holding the test's output has ended, services the bus started included.
    setpgid(0, 0);
    close(out[0]);
    // The daemon's standard streams go to /dev/null and the pipe's write end becomes descriptor 3,
    // where `--print-address=3` writes the bus address.
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    dup2(out[1], 3);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=3",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(daemon_pid_, daemon_pid_);  // also here, so that it holds before the destructor runs
  // The parent closes its write end so that `fgets` sees end of file if the daemon exits without
  // printing.
  close(out[1]);
  std::FILE* in = fdopen(out[0], "r");
  char line[512] = {};
  const bool got = in && std::fgets(line, sizeof line, in) != nullptr;
  if (in) std::fclose(in);
  if (!got) return "dbus-daemon printed no address";
  address_ = line;
  // The address comes as one line; its line end is stripped, e.g. "unix:path=/tmp/x\n" becomes
  // "unix:path=/tmp/x".
  while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) {
    address_.pop_back();
  }

  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  // `run` sets `ready_` on both success and failure, so the wait ends early either way; `error_`
  // then holds its result.
  changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ready_; });
  if (!ready_) return "watcher did not start";
  return error_;
}

std::string StatusNotifierWatcher::take_name() {
  if (!bus_) return "the bus is not started";
  GError* error = nullptr;
  request_watcher_name(bus_, &error);
  if (!error) return "";
  std::string text = error->message;
  g_error_free(error);
  return text;
}

void StatusNotifierWatcher::run() {
  // Making `context_` the thread default ties the connection's callbacks to this thread's loop.
  g_main_context_push_thread_default(context_);
  auto finish = [&](std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    ready_ = true;
    changed_.notify_all();
  };
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  // If the connection failed, `error` is already set and no node is parsed.
  GDBusNodeInfo* node = bus_ ? g_dbus_node_info_new_for_xml(kWatcherXml, &error) : nullptr;
  if (node) {
    // `this` is the user data that `on_method` casts back to reach `on_register_item`.
    g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &kVtable,
                                      this, nullptr, &error);
    g_dbus_node_info_unref(node);
  }
  // With `take_name` false the name is left for a later `take_name` call.
  if (!error && take_name_at_start_) request_watcher_name(bus_, &error);
  if (error) {
    finish(error->message);
    g_error_free(error);
    g_main_context_pop_thread_default(context_);
    return;
  }
  // Readiness is signalled before the loop runs, so `start` returns while the loop serves calls.
  finish("");
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

void StatusNotifierWatcher::on_register_item(const std::string& sender,
                                             const std::string& service) {
  std::lock_guard lock(mutex_);
  // An item names itself by its object path (on the caller's connection) or by a bus name.
  if (!service.empty() && service.front() == '/') {
    // For example, sender ":1.5" with service "/org/x/Item" gives name ":1.5" and path
    // "/org/x/Item".
    item_name_ = sender;
    item_path_ = service;
  } else {
    item_name_ = service;
    item_path_ = "/StatusNotifierItem";
  }
  changed_.notify_all();
}

bool StatusNotifierWatcher::has_item() {
  std::lock_guard lock(mutex_);
  return !item_name_.empty();
}

bool StatusNotifierWatcher::item_address(std::string& name, std::string& path) {
  std::lock_guard lock(mutex_);
  name = item_name_;
  path = item_path_;
  // Both fields are copied under the lock because `on_register_item` writes them on the watcher
  // thread.
  return !name.empty() && bus_ != nullptr;
}

std::optional<std::string> StatusNotifierWatcher::item_property(const std::string& name) {
  std::string item_name;
  std::string item_path;
  if (!item_address(item_name, item_path)) return std::nullopt;
  GError* error = nullptr;
  // A blocking Properties.Get on the caller's thread, with a five-second timeout.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item_name.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> text;
  // Only string and object-path values are returned; a property of any other type gives nothing.
  if (value && (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))) {
    text = g_variant_get_string(value, nullptr);
  }
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::string StatusNotifierWatcher::menu_path() { return item_property("Menu").value_or(""); }

std::vector<StatusNotifierWatcher::MenuEntry> StatusNotifierWatcher::menu() {
  std::vector<MenuEntry> entries;
  std::string item_name;
  std::string item_path;
  const std::string path = menu_path();
  // A Menu path of "/" counts as no menu.
  if (!item_address(item_name, item_path) || path.empty() || path == "/") return entries;
  GError* error = nullptr;
  // Parent 0 with depth 1 and no property filter returns the root and its direct children only.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item_name.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)),
      G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return entries;
  }
  // In the (u(ia{sv}av)) reply, child 1 is the root layout and its child 2 is the array of boxed
  // child layouts.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  const gsize count = g_variant_n_children(children);
  for (gsize i = 0; i < count; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    const gchar* label = nullptr;
    // A missing "enabled" or "visible" property defaults to true and a missing label to empty;
    // hidden entries are left out.
    gboolean enabled = TRUE;
    gboolean visible = TRUE;
    g_variant_lookup(properties, "label", "&s", &label);
    g_variant_lookup(properties, "enabled", "b", &enabled);
    g_variant_lookup(properties, "visible", "b", &visible);
    entry.label = label ? label : "";
    entry.enabled = enabled;
    if (visible) entries.push_back(entry);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

std::string StatusNotifierWatcher::click_menu(const std::string& label) {
  std::string item_name;
  std::string item_path;
  const std::string path = menu_path();
  if (!item_address(item_name, item_path) || path.empty()) return "the item has no menu";
  int id = -1;
  for (const MenuEntry& entry : menu()) {
    // When labels repeat, the last enabled match wins.
    if (entry.label == label && entry.enabled) id = entry.id;
  }
  if (id < 0) return "no enabled menu entry " + label;
  GError* error = nullptr;
  // The event carries the entry id, "clicked", an int32 0 as data and a zero timestamp.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item_name.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::string text = error ? error->message : "Event failed";
    if (error) g_error_free(error);
    return text;
  }
  g_variant_unref(reply);
  return "";
}

std::optional<std::string> StatusNotifierWatcher::item_tooltip_title(bool alone) {
  std::string item_name;
  std::string item_path;
  {
    std::lock_guard lock(mutex_);
    item_name = item_name_;
    item_path = item_path_;
  }
  if (item_name.empty() || !bus_) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply =
      alone ? g_dbus_connection_call_sync(
                  bus_, item_name.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties",
                  "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"),
                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)
            : g_dbus_connection_call_sync(
                  bus_, item_name.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties",
                  "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                  G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* tooltip = nullptr;
  if (alone) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The ToolTip is (icon name, icon pixmaps, title, text); a value of any other shape is
    // ignored.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) tooltip = g_variant_ref(value);
    g_variant_unref(value);
  } else {
    GVariant* all = g_variant_get_child_value(reply, 0);
    // GetAll gives one dictionary of all properties, from which only ToolTip is picked, typed as
    // above.
    tooltip = g_variant_lookup_value(all, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
    g_variant_unref(all);
  }
  std::optional<std::string> title;
  if (tooltip) {
    // Child 2 of the tuple is the title.
    GVariant* text = g_variant_get_child_value(tooltip, 2);
    title = g_variant_get_string(text, nullptr);
    g_variant_unref(text);
    g_variant_unref(tooltip);
  }
  g_variant_unref(reply);
  return title;
}

}  // namespace pellwick::testing
