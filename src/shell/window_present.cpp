/*
 * Presents a window through GTK and, on Wayland, also activates it with an xdg_activation token.
 * present_window defers the activation by a tick callback until the window's next frame has been
 * drawn. activate works on a private event queue of GDK's connection: the registry listener binds
 * the activation global into an Activation, the token listener fills in its token, and only
 * dispatches on that queue run them.
 */
#include "shell/window_present.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>
#include <string>

#include "wayland/xdg-activation-v1-client-protocol.h"

namespace pellwick::shell {
namespace {

// Filled by the listeners during activate's dispatches; lives on activate's stack.
struct Activation {
  xdg_activation_v1* global = nullptr;
  std::string token;
  bool done = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* activation = static_cast<Activation*>(data);
  // Binds only the first matching global, at version 1.
  if (activation->global == nullptr &&
      std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    activation->global = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}
// Ignored: the registry lives only for one activate call.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void on_token_done(void* data, xdg_activation_token_v1*, const char* token) {
  auto* activation = static_cast<Activation*>(data);
  activation->token = token;
  activation->done = true;
}
const xdg_activation_token_v1_listener kTokenListener = {on_token_done};

// Asks the compositor for an activation token on GDK's own connection, through a queue of its
// own (so that none of GDK's events is dispatched here), and activates `surface` with it.
// Nothing happens where the compositor offers no xdg_activation_v1.
void activate(GdkDisplay* display, wl_surface* surface) {
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  wl_event_queue* queue = wl_display_create_queue(connection);
  if (queue == nullptr) return;
  // The wrapper routes objects created from it, the registry first, to the private queue, leaving
  // GDK's default queue untouched.
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  Activation activation;
  wl_registry_add_listener(registry, &kRegistryListener, &activation);
  // The roundtrip delivers the globals announced so far; a negative result skips the token
  // request.
  if (wl_display_roundtrip_queue(connection, queue) >= 0 && activation.global != nullptr) {
    xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation.global);
    xdg_activation_token_v1_add_listener(token, &kTokenListener, &activation);
    xdg_activation_token_v1_commit(token);
    // Dispatches only the private queue until the token arrives or dispatching fails.
    while (!activation.done && wl_display_dispatch_queue(connection, queue) >= 0) {
    }
    if (activation.done) {
      xdg_activation_v1_activate(activation.global, activation.token.c_str(), surface);
      // Flushed here because nothing on this queue sends it otherwise.
      wl_display_flush(connection);
    }
    xdg_activation_token_v1_destroy(token);
  }
  // The objects are destroyed in reverse order of creation, the queue last.
  if (activation.global != nullptr) xdg_activation_v1_destroy(activation.global);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
}

}  // namespace

void present_window(GtkWidget* window) {
  gtk_window_present(GTK_WINDOW(window));
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window))) return;
  // The counter is allocated zeroed and freed by g_free when the callback is removed: the first
  // tick makes it 1 and continues, the second makes it 2 and activates.
  gtk_widget_add_tick_callback(
      window,
      [](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
        // The first tick comes before that frame is drawn, the second after it.
        if (++*static_cast<int*>(data) < 2) return G_SOURCE_CONTINUE;
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        // The window may have been unrealized between present and the tick.
        if (gdk_window != nullptr) {
          activate(gtk_widget_get_display(widget), gdk_wayland_window_get_wl_surface(gdk_window));
        }
        return G_SOURCE_REMOVE;
      },
      g_new0(int, 1), g_free);
}

}  // namespace pellwick::shell
