// A desktop portal that never answers: it owns org.freedesktop.portal.Desktop on the session bus
// named by DBUS_SESSION_BUS_ADDRESS and swallows every method call sent to it, as a portal that
// hangs does. Each call it swallows is written as one line "<interface>.<member>", followed by
// the interface asked about for calls of the properties interface, to the file given as the
// first argument, so that a test can tell which calls reached it.
//
// It prints "ready" on standard output once it owns the name, and runs until SIGTERM or SIGINT.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";

std::mutex g_log_mutex;
std::FILE* g_call_log = nullptr;

// Runs on GDBus's worker thread for each incoming message; returning nullptr drops it, so the
// caller waits for an answer that never comes.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  // For the properties interface, the interface whose properties were asked.
  GVariant* body = g_dbus_message_get_body(message);
  const char* about = "";
  if (body && g_variant_n_children(body) > 0) {
    GVariant* first = g_variant_get_child_value(body, 0);
    if (g_variant_is_of_type(first, G_VARIANT_TYPE_STRING) &&
        g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0) {
      about = g_intern_string(g_variant_get_string(first, nullptr));
    }
    g_variant_unref(first);
  }
  {
    std::lock_guard lock(g_log_mutex);
    std::fprintf(g_call_log, "%s.%s%s%s\n", interface ? interface : "", member ? member : "",
                 *about ? " " : "", about);
    std::fflush(g_call_log);
  }
  g_object_unref(message);
  return nullptr;
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: silent_portal CALL-LOG\n");
    return 2;
  }
  g_call_log = std::fopen(argv[1], "a");
  if (!g_call_log) {
    std::perror(argv[1]);
    return 1;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  g_dbus_connection_add_filter(bus, swallow_calls, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kPortalName, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "cannot own %s: %s\n", kPortalName, error->message);
    g_error_free(error);
    return 1;
  }
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    std::fprintf(stderr, "%s is owned by another process\n", kPortalName);
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  std::fclose(g_call_log);
  return 0;
}
