#include "platform/linux/idle_source_x11.h"

#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <chrono>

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

namespace {

class X11IdleSource final : public IdleSource {
 public:
  X11IdleSource() : display_(x11::open_x_display()) {
    if (!display_) return;
    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display_.get(), &event_base, &error_base) == 0) return;
    info_.reset(XScreenSaverAllocInfo());
  }

  std::optional<std::uint32_t> last_input_tick() override {
    if (!display_ || !info_) return std::nullopt;
    if (XScreenSaverQueryInfo(display_.get(), DefaultRootWindow(display_.get()), info_.get()) ==
        0) {
      return std::nullopt;
    }
    const auto monotonic_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
    return tracker_.update(info_->idle, static_cast<std::uint64_t>(monotonic_ms));
  }

 private:
  x11::DisplayPtr display_;
  x11::XPtr<XScreenSaverInfo> info_;
  IdleTickTracker tracker_;
};

}  // namespace

std::unique_ptr<IdleSource> make_x11_idle_source() { return std::make_unique<X11IdleSource>(); }

}  // namespace pellwick::platform
