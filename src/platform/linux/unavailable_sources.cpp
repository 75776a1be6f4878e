#include "platform/linux/unavailable_sources.h"

#include <atomic>
#include <memory>
#include <utility>

namespace pellwick::platform {
namespace {

class UnavailableIdleSource final : public IdleSource {
 public:
  std::optional<std::uint32_t> last_input_tick() override { return 1; }
  void wait_for_input() override {
    // Only the interrupter sets the flag: until then the owner thread sleeps without waking.
    ended_->wait(false);
  }
  std::function<void()> interrupter() override {
    return [ended = ended_] {
      ended->store(true);
      ended->notify_all();
    };
  }

 private:
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

class UnavailableForegroundWindow final : public ForegroundWindow {
 public:
  std::optional<WindowInfo> current() override { return std::nullopt; }
};

class UnavailableScreenCapture final : public ScreenCapture {
 public:
  explicit UnavailableScreenCapture(std::string reason) : reason_(std::move(reason)) {}
  Result<RgbaImage> capture_first_monitor() override { return Error{reason_}; }

 private:
  std::string reason_;
};

}  // namespace

std::unique_ptr<IdleSource> make_unavailable_idle_source() {
  return std::make_unique<UnavailableIdleSource>();
}

std::unique_ptr<ForegroundWindow> make_unavailable_foreground_window() {
  return std::make_unique<UnavailableForegroundWindow>();
}

std::unique_ptr<ScreenCapture> make_unavailable_screen_capture(std::string reason) {
  return std::make_unique<UnavailableScreenCapture>(std::move(reason));
}

}  // namespace pellwick::platform
