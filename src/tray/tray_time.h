#pragma once
// Today's time in the tray: the picture and the label follow the timer's text, redrawn only
// when the text changes.

#include <string>

#include "shell/shell.h"

namespace pellwick::tray {

// What the tray shows now. Owned by the one thread that updates the tray's time (the timer
// thread in the program).
struct TrayTime {
  std::string shown = "--:--:--";  // the text of the picture the tray was created with
};

// Sets the tray's picture and label to `text` unless they show it already; any thread (the
// shell's tray calls are). True when they changed.
bool show_time_in_tray(shell::Shell& shell, TrayTime& tray, const std::string& text);

}  // namespace pellwick::tray
