#pragma once
// Bringing one of the shell's windows to the front: the one place where that happens, for every
// display backend. Internal to src/shell/; main thread only.

#include <gtk/gtk.h>

namespace pellwick::shell {

// Raises `window` above the other windows and gives it the input focus, as far as the window
// manager allows. On X11 the request carries the X server's current time: with the time of the
// last input the program saw (which may be long ago, or none for a program that runs from the
// tray), window managers that prevent focus stealing keep the window behind the others. Other
// backends get GTK's present, and on Wayland an activation of its own (window_present.h).
void bring_to_front(GtkWindow* window);

}  // namespace pellwick::shell
