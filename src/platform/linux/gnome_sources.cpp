#include "platform/linux/gnome_sources.h"

namespace pellwick::platform {

void fill_gnome_sources(const DesktopSession&, PlatformChoice& choice) {
  choice.lines.emplace_back(
      "Platform: not recorded: input and idle pauses: GNOME's idle monitor is not supported yet");
  choice.lines.emplace_back(
      "Platform: not recorded: foreground window: GNOME's window titles are not supported yet");
}

}  // namespace pellwick::platform
