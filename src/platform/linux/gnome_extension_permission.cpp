#include "platform/linux/gnome_extension_permission.h"

#include <gio/gio.h>

#include <utility>

#include "platform/linux/glib_handle.h"

namespace pellwick::platform {
namespace {

using VariantPtr = GlibHandle<GVariant, g_variant_unref>;

// The Shell serves its extension interface itself, under its own name (the bus name
// org.gnome.Shell.Extensions belongs to the Extensions app).
constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";
constexpr int kShellCallMs = 5000;
// The Shell's ExtensionState.ENABLED.
constexpr double kEnabledState = 1.0;

Result<VariantPtr> call_shell(const char* method, const std::string& uuid,
                              const GVariantType* reply) {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    GErrorPtr owned(error);
    return make_error("No session bus");
  }
  VariantPtr result(
      g_dbus_connection_call_sync(bus.get(), kShellName, kShellPath, kExtensionsInterface, method,
                                  g_variant_new("(s)", uuid.c_str()), reply, G_DBUS_CALL_FLAGS_NONE,
                                  kShellCallMs, nullptr, &error));
  if (!result) {
    GErrorPtr owned(error);
    return make_error(std::string("GNOME Shell did not answer: ") +
                      (error ? error->message : "unknown"));
  }
  return result;
}

}  // namespace

PermissionProbe gnome_extension_probe(std::string uuid) {
  return {[uuid] {
            Result<VariantPtr> info =
                call_shell("GetExtensionInfo", uuid, G_VARIANT_TYPE("(a{sv})"));
            // Without the Shell's answer, or without the extension, there is nothing the user
            // could switch on: the missing titles must not keep the timer from starting.
            if (!info) return true;
            VariantPtr fields(g_variant_get_child_value(info->get(), 0));
            double state = 0;
            if (!g_variant_lookup(fields.get(), "state", "d", &state)) return true;
            return state == kEnabledState;
          },
          [uuid]() -> Status {
            Result<VariantPtr> enabled = call_shell("EnableExtension", uuid, G_VARIANT_TYPE("(b)"));
            if (!enabled) return make_error(enabled.error());
            gboolean done = FALSE;
            g_variant_get(enabled->get(), "(b)", &done);
            if (!done) return make_error("GNOME Shell did not enable the extension " + uuid);
            return ok_status();
          }};
}

}  // namespace pellwick::platform
