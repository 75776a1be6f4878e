#pragma once
// Which kind of graphical session the program runs in, read from the environment it was started
// with, so that start-up can pick the platform layer that sees the user's work.

#include <functional>
#include <optional>
#include <string>

namespace pellwick::platform {

enum class SessionKind {
  kX11,      // DISPLAY only: the X server is the session's own
  kWayland,  // a Wayland compositor; any DISPLAY belongs to its XWayland
  kNone,     // no display at all
};

enum class DesktopKind {
  kGnome,    // GNOME Shell (Mutter)
  kKde,      // KDE Plasma (KWin)
  kWlroots,  // sway, Hyprland, labwc, river, Wayfire and other wlroots compositors
  kOther,
};

struct DesktopSession {
  SessionKind kind = SessionKind::kNone;
  DesktopKind desktop = DesktopKind::kOther;
  std::string desktop_name;  // XDG_CURRENT_DESKTOP as given ("" when unset), for the log line
};

// Looks up one environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment (std::getenv).
std::optional<std::string> process_env(const char* name);

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland"; otherwise X11 when
// DISPLAY is set; otherwise none. The desktop comes from the entries of XDG_CURRENT_DESKTOP
// (colon-separated, compared without case: GNOME, KDE, and the wlroots compositors' names),
// then from what each desktop sets for its own processes (SWAYSOCK, HYPRLAND_INSTANCE_SIGNATURE,
// KDE_FULL_SESSION, GNOME_SETUP_DISPLAY). Empty values count as unset. Pure; any thread.
DesktopSession detect_desktop_session(const EnvLookup& env = process_env);

// "GNOME", "KDE Plasma", "wlroots" or "other": the desktop's name in the log lines.
const char* desktop_label(DesktopKind desktop);

}  // namespace pellwick::platform
