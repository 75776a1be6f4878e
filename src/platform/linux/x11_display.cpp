#include "platform/linux/x11_display.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace pellwick::platform::x11 {
namespace {

// The connections this thread opened. An error handler runs on the thread whose request met
// the error, so a thread-local list tells our connections from everybody else's without a
// lock.
thread_local std::vector<Display*> t_own_displays;
thread_local unsigned long t_error_count = 0;

std::atomic<XErrorHandler> g_previous_handler{nullptr};
std::mutex g_install_mutex;

int handle_x_error(Display* display, XErrorEvent* event) {
  if (std::find(t_own_displays.begin(), t_own_displays.end(), display) != t_own_displays.end()) {
    // A window that closes between two requests is routine here: count it, say nothing.
    ++t_error_count;
    return 0;
  }
  XErrorHandler previous = g_previous_handler.load();
  return previous != nullptr ? previous(display, event) : 0;
}

// Xlib keeps one process-wide handler. GDK installs its own when the shell opens its display
// and does not chain to ours, so ours is put back (chaining to whatever is there) whenever
// one of our connections opens.
void install_error_handler() {
  std::lock_guard lock(g_install_mutex);
  XErrorHandler previous = XSetErrorHandler(handle_x_error);
  if (previous != handle_x_error) g_previous_handler.store(previous);
}

}  // namespace

void DisplayCloser::operator()(Display* display) const noexcept {
  if (display == nullptr) return;
  XCloseDisplay(display);
  std::erase(t_own_displays, display);
}

DisplayPtr open_x_display() {
  install_error_handler();
  DisplayPtr display(XOpenDisplay(nullptr));
  if (display) t_own_displays.push_back(display.get());
  return display;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), start_count_(t_error_count) {}

ErrorTrap::~ErrorTrap() = default;

bool ErrorTrap::failed() {
  XSync(display_, False);
  return t_error_count != start_count_;
}

}  // namespace pellwick::platform::x11
