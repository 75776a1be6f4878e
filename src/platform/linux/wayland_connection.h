#pragma once
// Owning handles and event pumping for a Wayland client connection. Wayland objects are not
// thread-safe: a connection and every object made from it belong to the thread that made them.

#include <wayland-client.h>

#include <memory>

#include "platform/linux/platform_choice.h"

namespace pellwick::platform::wayland {

struct DisplayDeleter {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayDeleter>;

// A protocol object destroyed with its interface's own destructor request.
template <typename T, void (*Destroy)(T*)>
struct ProxyDeleter {
  void operator()(T* proxy) const { Destroy(proxy); }
};
template <typename T, void (*Destroy)(T*)>
using ProxyPtr = std::unique_ptr<T, ProxyDeleter<T, Destroy>>;

// The compositor of WAYLAND_DISPLAY (or its default socket); null when it cannot be reached.
DisplayPtr connect();

// Dispatches events already queued; when none were, waits up to `timeout_ms` (-1: without
// limit) for the connection to bring some, reads and dispatches them. A readable `wake_fd`
// (when not -1) ends the wait early, like the time-out. False when the connection broke.
bool dispatch_events(wl_display* display, int timeout_ms, int wake_fd = -1);

// Dispatches everything that has arrived, without waiting. False when the connection broke.
bool dispatch_arrived(wl_display* display);

// The interface names of the compositor's globals, through one short connection.
WaylandGlobals list_globals();

}  // namespace pellwick::platform::wayland
