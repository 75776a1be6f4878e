#pragma once
// GNOME (Mutter) Wayland sessions: the slot of the platform choice for the idle source and the
// foreground window, which GNOME gives through its own D-Bus services and a Shell extension.

#include "platform/linux/platform_choice.h"

namespace pellwick::platform {

// Sets choice.factories.make_idle_source (Mutter's idle monitor) and make_foreground_window (our
// GNOME Shell extension), and appends one "Platform: not recorded: foreground window: ..." line
// when the extension does not answer now (one D-Bus round trip, at most two seconds). Start-up,
// main thread; leaves the capture factory and the layer line alone.
void fill_gnome_sources(const DesktopSession& session, PlatformChoice& choice);

}  // namespace pellwick::platform
