#include "platform/linux/gdbus_call.h"

namespace pellwick::platform {

Result<GVariantPtr> call_dbus(GDBusConnection* connection, const DbusMethod& method,
                              GVariant* parameters, const char* reply_type, int timeout_ms) {
  GError* raw_error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, method.destination, method.path, method.interface, method.method, parameters,
      G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr,
      &raw_error));
  GErrorPtr error(raw_error);
  if (!reply) {
    if (error) g_dbus_error_strip_remote_error(error.get());
    return make_error(std::string(method.method) + ": " + (error ? error->message : "no answer"));
  }
  return reply;
}

Result<GObjectPtr<GDBusConnection>> open_private_session_bus() {
  GError* raw_error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (!address) {
    GErrorPtr error(raw_error);
    return make_error(std::string("no session bus: ") + (error ? error->message : "unknown"));
  }
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw_error));
  if (!connection) {
    GErrorPtr error(raw_error);
    return make_error(std::string("session bus: ") + (error ? error->message : "unknown"));
  }
  // The shared connection's default would end the process with the bus; this one only fails.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

}  // namespace pellwick::platform
