#pragma once
// Fakes of what the OS owns for the monitoring tests: idle ticks, the foreground window, the
// screen, a clock whose sleeps run a script, scripted random draws and a spawn that records.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/foreground_window.h"
#include "platform/idle_source.h"
#include "platform/screen_capture.h"
#include "tracker/monitor_platform.h"

namespace pellwick::testing {

class FakeIdleSource final : public platform::IdleSource {
 public:
  std::optional<std::uint32_t> last_input_tick() override {
    ++reads;
    return tick;
  }
  std::optional<std::uint32_t> tick = 1;  // nullopt: the reading fails
  int reads = 0;
};

class FakeWindow final : public platform::ForegroundWindow {
 public:
  std::optional<platform::WindowInfo> current() override {
    ++queries;
    return window;
  }
  std::optional<platform::WindowInfo> window;
  int queries = 0;
};

class FakeCapture final : public platform::ScreenCapture {
 public:
  explicit FakeCapture(Result<RgbaImage> image) : image_(std::move(image)) {}
  Result<RgbaImage> capture_first_monitor() override { return image_; }

 private:
  Result<RgbaImage> image_;
};

// Time moves only by sleeping; after each sleep the script sees the number of sleeps so far.
class ScriptedClock final : public platform::Clock {
 public:
  explicit ScriptedClock(std::int64_t now) : now_(now) {}
  std::int64_t now_ms() override { return now_; }
  void sleep_ms(std::int64_t ms) override {
    now_ += ms + pass_ms;
    ++sleeps;
    if (on_sleep) on_sleep(sleeps);
  }
  void set(std::int64_t now) { now_ = now; }

  std::int64_t pass_ms = 0;  // time each pass takes besides the sleep
  int sleeps = 0;
  std::function<void(int sleeps)> on_sleep;

 private:
  std::int64_t now_;
};

inline RgbaImage solid_image(std::uint32_t width, std::uint32_t height) {
  return RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 128)};
}

// A MonitorPlatform over the fakes above. Draws come from `draws` (the range is checked);
// when it is empty the lowest value of the range is drawn. Spawned bodies are kept, not run.
struct FakePlatform {
  FakeIdleSource* idle = nullptr;
  Result<RgbaImage> screen = solid_image(1920, 1080);
  std::optional<platform::WindowInfo> window;
  int captures = 0;
  std::deque<std::uint64_t> draws;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::vector<std::function<void()>> spawned;

  std::shared_ptr<tracker::MonitorPlatform> make() {
    auto p = std::make_shared<tracker::MonitorPlatform>();
    p->make_idle_source = [] { return std::make_unique<FakeIdleSource>(); };
    p->make_foreground_window = [this] {
      auto w = std::make_unique<FakeWindow>();
      w->window = window;
      return w;
    };
    p->make_screen_capture = [this] {
      ++captures;
      return std::make_unique<FakeCapture>(screen);
    };
    p->uniform = [this](std::uint64_t low, std::uint64_t high) {
      ranges.emplace_back(low, high);
      if (draws.empty()) return low;
      const std::uint64_t v = draws.front();
      draws.pop_front();
      EXPECT_GE(v, low);
      EXPECT_LT(v, high);
      return v;
    };
    p->spawn = [this](std::function<void()> body) { spawned.push_back(std::move(body)); };
    return p;
  }
};

// Every whole line the code under test wrote to standard output / error.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace pellwick::testing
