#pragma once
// GNOME (Mutter) Wayland sessions: the slot of the platform choice for the idle source and the
// foreground window, which GNOME gives through its own D-Bus services and a Shell extension.

#include "platform/linux/platform_choice.h"

namespace pellwick::platform {

// Sets choice.factories.make_idle_source and make_foreground_window where GNOME's sources serve
// them, and appends one "Platform: not recorded: ..." line for each it cannot serve. Start-up,
// main thread; leaves the capture factory and the layer line alone.
void fill_gnome_sources(const DesktopSession& session, PlatformChoice& choice);

}  // namespace pellwick::platform
