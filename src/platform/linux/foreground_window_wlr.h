#pragma once
// The foreground window of a wlroots session (sway, Hyprland, labwc, river, Wayfire): the
// activated toplevel of the compositor's zwlr_foreign_toplevel_manager_v1.

#include <memory>
#include <optional>
#include <string>

#include "platform/foreground_window.h"
#include "platform/linux/desktop_entry_index.h"

namespace pellwick::platform {

// A window's application name by the rules of the X11 layer, for an app id: the Name of the
// desktop entry the id names, else the id itself. nullopt for an empty id.
std::optional<std::string> app_name_for_id(DesktopEntryIndex& entries, const std::string& app_id);

// A ForegroundWindow over its own Wayland connection, opened here on the calling thread: only
// that thread may use it and destroy it. The compositor sends the toplevels' app ids, titles
// and states as they change; current() takes in what has arrived, without waiting, and names
// the toplevel whose last complete state is activated (native and XWayland windows alike).
// nullopt when no toplevel is activated, its app id is empty, there is no compositor or it
// lacks the protocol, or the connection broke.
std::unique_ptr<ForegroundWindow> make_wlr_foreground_window();

}  // namespace pellwick::platform
