/*
 * Provokes an X protocol error on GTK's own Xlib connection by creating a RENDER picture on a
 * window that has already been destroyed. XSync then waits for the server, so the error comes back
 * before the function returns.
 */
#include "x11_drawing.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <gdk/gdkx.h>

namespace pellwick::shell::testing {

void draw_into_a_gone_window() {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XRenderCreatePicture(display, gone, XRenderFindStandardFormat(display, PictStandardARGB32), 0,
                       nullptr);
  XSync(display, False);
}

}  // namespace pellwick::shell::testing
