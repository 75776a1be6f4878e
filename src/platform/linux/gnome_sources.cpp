#include "platform/linux/gnome_sources.h"

#include <string>

#include "platform/linux/gnome_foreground_window.h"
#include "platform/linux/mutter_idle_source.h"

namespace pellwick::platform {

void fill_gnome_sources(const DesktopSession&, PlatformChoice& choice) {
  // Mutter's idle monitor is part of every GNOME session; a source that finds it missing says
  // so itself, once.
  choice.factories.make_idle_source = make_mutter_idle_source;
  // The window source is set even when the extension does not answer yet (the Shell may still
  // be loading it, or the user enables it later): it then records nothing until it answers.
  choice.factories.make_foreground_window = make_gnome_foreground_window;
  if (const Status answers = gnome_shell_extension_answers(); !answers) {
    const std::string uuid = kGnomeShellExtensionUuid;
    choice.lines.push_back("Platform: not recorded: foreground window: GNOME Shell's extension " +
                           uuid + " does not answer (" + answers.error() +
                           "); window titles are not available until it "
                           "is enabled: gnome-extensions enable " +
                           uuid);
  }
}

}  // namespace pellwick::platform
