#pragma once
// The foreground window of a KDE Plasma session: KWin tells it through a small script of ours,
// loaded into KWin over D-Bus, that calls the program back whenever the active window or its
// caption changes.

#include <memory>
#include <optional>
#include <string>

#include "platform/foreground_window.h"

namespace pellwick::platform {

// The text of the KWin script that reports to `bus_name` (the program's connection's unique
// name): on each activation and caption change of the active window, and once when loaded, it
// calls Update(resource class, desktop file name, caption), or Update("", "", "") when no
// window is active. Written for both KWin 5 (clients) and KWin 6 (windows).
std::string kwin_report_script(const std::string& bus_name);

// What the script's last report names: the app id is the desktop file name where KWin knows
// one, else the resource class; the app name follows app_name_for_id. nullopt when nothing is
// active or the window has no id at all.
struct KwinReport {
  std::string resource_class;
  std::string desktop_file_name;
  std::string caption;
};

// A ForegroundWindow over its own session-bus connection and GLib main context, made on the
// calling thread: only that thread may use it and destroy it. It serves the report object at
// /com/morvane/pellwick/ActiveWindow (interface com.morvane.pellwick.ActiveWindow), accepting
// calls only from the owner of org.kde.KWin, writes the script to $XDG_RUNTIME_DIR and asks
// KWin to load and start it; destroying it unloads the script. current() takes in the calls that
// have arrived, without waiting, and answers from the last one. When the bus or KWin's scripting
// cannot be reached, one line says so ("Platform: not recorded: foreground window: ...") and
// current() is always nullopt.
std::unique_ptr<ForegroundWindow> make_kwin_foreground_window();

}  // namespace pellwick::platform
