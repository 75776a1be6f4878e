#include "platform/linux/gnome_foreground_window.h"

#include <gio/gio.h>

#include <utility>

#include "common/utf8.h"
#include "platform/linux/gdbus_call.h"
#include "platform/linux/process_executable.h"

namespace pellwick::platform {
namespace {

// The extension exports its object on GNOME Shell's own connection.
constexpr DbusMethod kGetFocusedWindow{"org.gnome.Shell", "/com/morvane/Pellwick/FocusedWindow",
                                       "com.morvane.Pellwick.FocusedWindow", "Get"};
constexpr int kCallTimeoutMs = 2000;

Result<GObjectPtr<GDBusConnection>> session_bus() {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) return make_error(std::string("no session bus: ") + (error ? error->message : ""));
  return bus;
}

Result<ShellWindowReport> ask_extension(GDBusConnection* bus) {
  Result<GVariantPtr> reply = call_dbus(bus, kGetFocusedWindow, nullptr, "(ssu)", kCallTimeoutMs);
  if (!reply) return std::move(reply).take_error();
  const gchar* app_id = nullptr;
  const gchar* title = nullptr;
  guint32 pid = 0;
  g_variant_get(reply->get(), "(&s&su)", &app_id, &title, &pid);
  return ShellWindowReport{app_id, title, pid};
}

class GnomeForegroundWindow final : public ForegroundWindow {
 public:
  GnomeForegroundWindow() : entries_(xdg_application_dirs(), executable_search_path()) {
    if (Result<GObjectPtr<GDBusConnection>> bus = session_bus()) bus_ = std::move(*bus);
  }

  std::optional<WindowInfo> current() override {
    if (!bus_) return std::nullopt;
    Result<ShellWindowReport> report = ask_extension(bus_.get());
    if (!report || report->app_id.empty()) return std::nullopt;
    return window_from_report(*report, process_executable(report->pid), entries_);
  }

 private:
  GObjectPtr<GDBusConnection> bus_;
  DesktopEntryIndex entries_;
};

}  // namespace

std::optional<WindowInfo> window_from_report(const ShellWindowReport& report,
                                             const std::optional<std::filesystem::path>& executable,
                                             DesktopEntryIndex& entries) {
  if (report.app_id.empty()) return std::nullopt;
  std::optional<std::string> name = entries.name_for_id(report.app_id);
  if (!name && executable) name = entries.name_for(*executable);
  if (!name) {
    constexpr std::string_view kSuffix = ".desktop";
    std::string_view id = report.app_id;
    if (id.ends_with(kSuffix)) id.remove_suffix(kSuffix.size());
    name = std::string(id);
  }
  return WindowInfo{std::move(*name), truncate_to_utf16_units(report.title, kMaxTitleUnits)};
}

std::unique_ptr<ForegroundWindow> make_gnome_foreground_window() {
  return std::make_unique<GnomeForegroundWindow>();
}

Status gnome_shell_extension_answers() {
  Result<GObjectPtr<GDBusConnection>> bus = session_bus();
  if (!bus) return std::move(bus).take_error();
  Result<ShellWindowReport> report = ask_extension(bus->get());
  if (!report) return std::move(report).take_error();
  return ok_status();
}

}  // namespace pellwick::platform
