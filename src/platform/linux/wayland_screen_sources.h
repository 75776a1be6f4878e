#pragma once
// Wayland sessions: the slot of the platform choice for screenshots, and the permissions the
// desktop asks for.

#include "platform/linux/platform_choice.h"

namespace pellwick::platform {

// The desktop entry id by which the desktop portal may know the program.
inline constexpr const char* kPortalAppId = "com.morvane.pellwick";

// Sets choice.factories.make_screen_capture and the permission probes:
// - a compositor that offers zwlr_screencopy_manager_v1: its screen copy, granted without asking;
// - KDE Plasma: KWin's screenshot interface where KWin serves the program (no prompt; the
//   permission is then granted), else the desktop portal as below;
// - any other (GNOME, or a compositor that cannot be reached): the desktop portal, whose grant
//   the screen-recording probe reads and asks for;
// - GNOME: window titles need the program's Shell extension switched on.
// Start-up, main thread; adds no line (screenshots are always served; a missing grant is
// reported at each capture).
void fill_wayland_screen_capture(const DesktopSession& session, const WaylandGlobals& globals,
                                 PlatformChoice& choice);

}  // namespace pellwick::platform
