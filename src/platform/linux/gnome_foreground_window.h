#pragma once
// The foreground window of a GNOME Shell session. GNOME has no public interface for it on
// Wayland, so the program ships its own small Shell extension (assets/gnome-shell/, installed
// with the program), which answers on the session bus with the focused window's application
// id, title and process id.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/foreground_window.h"
#include "platform/linux/desktop_entry_index.h"

namespace pellwick::platform {

// The extension's uuid: its folder below share/gnome-shell/extensions and the name given to
// `gnome-extensions enable`.
inline constexpr const char* kGnomeShellExtensionUuid = "pellwick@morvane.com";

// What the extension reports of the focused window. An empty app id means no window has the
// focus.
struct ShellWindowReport {
  std::string app_id;
  std::string title;
  unsigned pid = 0;  // none known when 0
};

// The window as the samples hold it, by the same rules as on X11: the app name is the Name of
// the desktop entry the app id names, else that of the entry starting `executable` (the
// window's process's executable, when known), else the app id; the title is cut to
// kMaxTitleUnits. nullopt when no window has the focus. Pure apart from reading `entries`.
std::optional<WindowInfo> window_from_report(const ShellWindowReport& report,
                                             const std::optional<std::filesystem::path>& executable,
                                             DesktopEntryIndex& entries);

// A ForegroundWindow asking the extension over the session bus at each query (one round trip,
// only while sampling). Use it from one thread at a time. nullopt when no window has the focus,
// when there is no session bus, or when the extension does not answer (not installed, not
// enabled, or the Shell too busy for two seconds).
std::unique_ptr<ForegroundWindow> make_gnome_foreground_window();

// Asks the extension once whether it answers; the error tells why not. For start-up's line on
// what is recorded. Any thread; blocks for at most two seconds.
Status gnome_shell_extension_answers();

}  // namespace pellwick::platform
