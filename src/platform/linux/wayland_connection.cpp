#include "platform/linux/wayland_connection.h"

#include <poll.h>

#include <cerrno>
#include <set>
#include <string>

namespace pellwick::platform::wayland {
namespace {

void registry_destroy(wl_registry* registry) { wl_registry_destroy(registry); }

void add_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  static_cast<std::set<std::string>*>(data)->insert(interface);
}
void remove_global(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kNamesListener = {add_global, remove_global};

}  // namespace

DisplayPtr connect() { return DisplayPtr(wl_display_connect(nullptr)); }

bool dispatch_events(wl_display* display, int timeout_ms, int wake_fd) {
  if (wl_display_prepare_read(display) != 0) return wl_display_dispatch_pending(display) >= 0;
  // A full send buffer (EAGAIN) drains as the compositor reads; the requests stay queued.
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(fds, 2, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || fds[0].revents == 0) {
    wl_display_cancel_read(display);
    return ready >= 0;
  }
  if (wl_display_read_events(display) < 0) return false;
  return wl_display_dispatch_pending(display) >= 0;
}

bool dispatch_arrived(wl_display* display) {
  return wl_display_dispatch_pending(display) >= 0 && dispatch_events(display, 0);
}

WaylandGlobals list_globals() {
  DisplayPtr display = connect();
  if (!display) return std::nullopt;
  std::set<std::string> names;
  ProxyPtr<wl_registry, registry_destroy> registry(wl_display_get_registry(display.get()));
  if (!registry) return std::nullopt;
  wl_registry_add_listener(registry.get(), &kNamesListener, &names);
  if (wl_display_roundtrip(display.get()) < 0) return std::nullopt;
  return names;
}

}  // namespace pellwick::platform::wayland
