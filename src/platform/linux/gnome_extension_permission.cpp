#include "platform/linux/gnome_extension_permission.h"

#include <gio/gio.h>

#include <utility>

#include "platform/linux/glib_handle.h"

namespace pellwick::platform {
namespace {

using VariantPtr = GlibHandle<GVariant, g_variant_unref>;

constexpr const char* kShellName = "org.gnome.Shell.Extensions";
constexpr const char* kShellPath = "/org/gnome/Shell/Extensions";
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
  VariantPtr result(g_dbus_connection_call_sync(
      bus.get(), kShellName, kShellPath, kShellName, method, g_variant_new("(s)", uuid.c_str()),
      reply, G_DBUS_CALL_FLAGS_NONE, kShellCallMs, nullptr, &error));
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
            if (!info) return false;
            VariantPtr fields(g_variant_get_child_value(info->get(), 0));
            double state = 0;
            return g_variant_lookup(fields.get(), "state", "d", &state) && state == kEnabledState;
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
