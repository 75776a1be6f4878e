#include "platform/linux/wayland_screen_sources.h"

namespace pellwick::platform {

void fill_wayland_screen_capture(const DesktopSession&, const WaylandGlobals&,
                                 PlatformChoice& choice) {
  choice.lines.emplace_back(
      "Platform: not recorded: screenshots: not available on this desktop yet");
}

}  // namespace pellwick::platform
