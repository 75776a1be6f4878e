#include "platform/linux/idle_source_x11.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/linux/wake_fd.h"
#include "platform/linux/x11_display.h"

namespace pellwick::platform {

std::uint32_t IdleTickTracker::update(std::uint64_t idle_ms, std::uint64_t monotonic_ms) {
  // Only a drop of the idle time is taken as input. The estimate "now - idle" wobbles by the
  // round trip from one reading to the next; deriving the tick from it on every poll would count
  // that wobble as input.
  if (!has_reading_ || idle_ms < last_idle_ms_) {
    auto tick = static_cast<std::uint32_t>(monotonic_ms - std::min(idle_ms, monotonic_ms));
    if (has_reading_ && tick == tick_) ++tick;
    if (tick == 0) tick = tick_ == 1 ? 2 : 1;  // 0 means "no reading yet" to the watcher
    tick_ = tick;
  }
  has_reading_ = true;
  last_idle_ms_ = idle_ms;
  return tick_;
}

std::uint32_t InputEventTicker::update(bool input_arrived, std::uint64_t monotonic_ms) {
  if (input_arrived) {
    auto tick = static_cast<std::uint32_t>(monotonic_ms);
    if (tick == tick_) ++tick;
    if (tick == 0) tick = tick_ == 1 ? 2 : 1;
    tick_ = tick;
  }
  return tick_;
}

namespace {

std::uint64_t monotonic_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

class X11IdleSource final : public IdleSource {
 public:
  X11IdleSource() : display_(x11::open_x_display()) {
    if (!display_) return;
    if (select_raw_input()) return;
    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display_.get(), &event_base, &error_base) == 0) return;
    info_.reset(XScreenSaverAllocInfo());
  }

  std::optional<std::uint32_t> last_input_tick() override {
    if (!display_) return std::nullopt;
    if (xi_opcode_ >= 0) {
      if (broken_) return std::nullopt;
      const bool input = drain() || input_unread_;
      input_unread_ = false;
      return ticker_.update(input, monotonic_ms());
    }
    if (!info_) return std::nullopt;
    if (XScreenSaverQueryInfo(display_.get(), DefaultRootWindow(display_.get()), info_.get()) ==
        0) {
      return std::nullopt;
    }
    return tracker_.update(info_->idle, monotonic_ms());
  }

  void wait_for_input() override {
    if (!display_ || xi_opcode_ < 0 || broken_) return;
    for (;;) {
      if (drain()) {
        input_unread_ = true;
        return;
      }
      if (wake_->raised()) return;
      pollfd fds[2] = {{ConnectionNumber(display_.get()), POLLIN, 0}, {wake_->fd(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // Readings now fail; the caller goes on polling at its own pace.
        broken_ = true;
        return;
      }
    }
  }

  std::function<void()> interrupter() override {
    return [wake = wake_] { wake->raise(); };
  }

 private:
  // Asks for raw input events of all master devices on the root window. False when the server
  // has no XInput 2.2 or refuses the selection.
  bool select_raw_input() {
    Display* d = display_.get();
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (XQueryExtension(d, "XInputExtension", &opcode, &event, &error) == 0) return false;
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
      return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease,
                     XI_RawMotion, XI_RawTouchBegin, XI_RawTouchUpdate, XI_RawTouchEnd}) {
      // XISetMask's own casts trip the warnings; this is the same bit.
      bits[type >> 3] = static_cast<unsigned char>(bits[type >> 3] | (1u << (type & 7)));
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    x11::ErrorTrap trap(d);
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    if (trap.failed()) return false;
    xi_opcode_ = opcode;
    return true;
  }

  // Reads every event that has reached the connection, without waiting; true when one of them
  // was input. The events carry nothing else we need, so their data is never fetched.
  bool drain() {
    Display* d = display_.get();
    bool input = false;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) input = true;
    }
    return input;
  }

  x11::DisplayPtr display_;
  // Shared with the interrupter, which may outlive the source.
  std::shared_ptr<WakeFd> wake_ = std::make_shared<WakeFd>();
  // XInput 2 path.
  int xi_opcode_ = -1;
  bool input_unread_ = false;  // wait_for_input saw input that no reading has taken yet
  bool broken_ = false;
  InputEventTicker ticker_;
  // XScreenSaver path.
  x11::XPtr<XScreenSaverInfo> info_;
  IdleTickTracker tracker_;
};

}  // namespace

std::unique_ptr<IdleSource> make_x11_idle_source() { return std::make_unique<X11IdleSource>(); }

}  // namespace pellwick::platform
