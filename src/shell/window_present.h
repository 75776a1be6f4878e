#pragma once
// Presenting a shown window where the X11 way does not apply, Wayland above all; the shell's
// windows reach it through bring_to_front (window_front.h). Main thread.

#include <gtk/gtk.h>

namespace pellwick::shell {

// Presents `window` (a shown GtkWindow). On Wayland only the compositor raises a window, when
// asked through xdg_activation_v1 with a token, which GTK 3's present does not do outside GNOME
// (it asks GNOME's own gtk-shell protocol). So the window is activated with a token of its own
// too; after its next frame has been drawn, since a window just shown has no frame on screen
// yet and the compositor drops the activation of a surface it has not mapped.
void present_window(GtkWidget* window);

}  // namespace pellwick::shell
