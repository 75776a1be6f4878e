/*
 * Brings a shell window forward: on X11 with the X server's current time, on other backends
 * through present_window.
 */
#include "shell/window_front.h"

#include <gdk/gdkx.h>

#include "shell/window_present.h"

namespace pellwick::shell {

void bring_to_front(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // An unrealized window has no native window and takes the present_window path.
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(native));
    return;
  }
  present_window(GTK_WIDGET(window));
}

}  // namespace pellwick::shell
