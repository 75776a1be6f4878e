#pragma once
// Wayland sessions: the slot of the platform choice for screenshots.

#include "platform/linux/platform_choice.h"

namespace pellwick::platform {

// Sets choice.factories.make_screen_capture where this desktop's screen can be captured; else
// appends one "Platform: not recorded: screenshots: ..." line and leaves the factory unset.
// Start-up, main thread.
void fill_wayland_screen_capture(const DesktopSession& session, const WaylandGlobals& globals,
                                 PlatformChoice& choice);

}  // namespace pellwick::platform
