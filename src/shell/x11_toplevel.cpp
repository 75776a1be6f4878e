#include "shell/x11_toplevel.h"

#include <gdk/gdkx.h>

#include <map>
#include <mutex>
#include <set>

namespace pellwick::shell {
namespace {

// XIDs are not reused while the connection lives (Xlib hands them out in rising order), so
// the ids of destroyed toplevels may stay in the error filter's set.
std::mutex g_ids_mutex;  // the error handler may run wherever Xlib reports
std::set<unsigned long> g_ids;
std::map<unsigned long, GtkWidget*> g_live;  // main thread
XErrorHandler g_gdk_handler = nullptr;
// The RENDER extension's request code on GDK's connection; 0 where the server lacks it. Set
// before the handler is installed.
int g_render_request = 0;

// Whether the failed resource is a registered toplevel or a native child of one (the web view
// may have its own X window, which dies with its toplevel). Only GDK's tables are read: an
// error handler must send no request.
bool about_registered_toplevel(Display* display, unsigned long id) {
  std::lock_guard lock(g_ids_mutex);
  if (g_ids.count(id) != 0) return true;
  GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
  if (gdk_display == nullptr) return false;
  GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display, id);
  if (window == nullptr) return false;
  return g_ids.count(x11_window_id(gdk_window_get_toplevel(window))) != 0;
}

int filter_error(Display* display, XErrorEvent* error) {
  const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
  if (gone && about_registered_toplevel(display, error->resourceid)) return 0;
  // Cairo's drawing into a window that was destroyed meanwhile (by another client, or by GDK
  // once the window's widget went down) reaches the server as RENDER requests on a drawable
  // GDK may have forgotten by the time the error comes back. GDK never traps errors of these
  // requests, so dropping them hides nothing it waits for; left to GDK they end the process.
  if (gone && g_render_request != 0 && error->request_code == g_render_request) return 0;
  return g_gdk_handler ? g_gdk_handler(display, error) : 0;
}

GdkFilterReturn filter_event(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != DestroyNotify) return GDK_FILTER_CONTINUE;
  const auto it = g_live.find(event->xdestroywindow.window);
  if (it == g_live.end()) return GDK_FILTER_CONTINUE;
  GtkWidget* widget = it->second;
  g_live.erase(it);
  // GDK has not seen the destroy yet: the widget goes down the ordinary way (its requests to
  // the dead window fail harmlessly, see filter_error) and GDK never learns of it otherwise.
  gtk_widget_destroy(widget);
  return GDK_FILTER_REMOVE;
}

}  // namespace

unsigned long x11_window_id(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
  return gdk_x11_window_get_xid(window);
}

void handle_outside_destroy_of_toplevels() {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(gdk_display) || g_gdk_handler) return;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(gdk_x11_display_get_xdisplay(gdk_display), "RENDER", &g_render_request,
                       &first_event, &first_error)) {
    g_render_request = 0;
  }
  g_gdk_handler = XSetErrorHandler(filter_error);
  gdk_window_add_filter(nullptr, filter_event, nullptr);
}

void register_x11_toplevel(GtkWidget* widget) {
  const unsigned long id = x11_window_id(gtk_widget_get_window(widget));
  if (id == 0) return;
  g_live[id] = widget;
  std::lock_guard lock(g_ids_mutex);
  g_ids.insert(id);
}

void unregister_x11_toplevel(GtkWidget* widget) {
  for (auto it = g_live.begin(); it != g_live.end();) {
    it = it->second == widget ? g_live.erase(it) : std::next(it);
  }
}

}  // namespace pellwick::shell
