#pragma once
// The shell's toplevels as X11 windows, kept apart because Xlib's macros (Status, Bool) clash
// with the shell's names. Internal to src/shell/; main thread only.

#include <gtk/gtk.h>

namespace pellwick::shell {

// The X11 window id of `window`; 0 for nullptr or a window of another backend.
unsigned long x11_window_id(GdkWindow* window);

// Another client (the window manager, `xdotool windowclose`, an xkill-style tool) may destroy
// one of the shell's toplevels at any moment. Left to GTK, that fails twice: requests sent for
// the window before the news arrives get BadWindow or BadDrawable, which GDK treats as fatal,
// and GTK tears the widget down after its GDK window is gone, which ends in criticals.
//
// After this call (once, after gtk_init), X errors of that kind about a registered toplevel,
// and those of RENDER requests (cairo's drawing) about any drawable, are dropped (every other X
// error goes to GDK's handler as before), and the destroy of a
// registered toplevel by another client destroys its widget at once, while GDK still holds
// the window's frame clock; the widget's "destroy" signal tells its owner. Does nothing on
// other backends.
void handle_outside_destroy_of_toplevels();
// Registers the realized toplevel `widget` for the handling above; unregister before the
// widget is destroyed by its owner.
void register_x11_toplevel(GtkWidget* widget);
void unregister_x11_toplevel(GtkWidget* widget);

}  // namespace pellwick::shell
