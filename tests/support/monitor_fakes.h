#pragma once
// Fakes of what the OS owns for the monitoring tests: idle ticks, the foreground window, and a
// MonitorPlatform over them with a fake screen, scripted random draws and a work owner that
// keeps the threads it is asked to start.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foreground_window.h"
#include "platform/idle_source.h"
#include "support/fake_work_owner.h"
#include "support/fakes.h"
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

// A source whose wait_for_input blocks until its interrupter runs, as a desktop's does while no
// input comes. Readings give `tick`.
class BlockingIdleSource final : public platform::IdleSource {
 public:
  std::optional<std::uint32_t> last_input_tick() override { return tick; }
  void wait_for_input() override {
    waits.fetch_add(1);
    ended_->wait(false);
  }
  std::function<void()> interrupter() override {
    return [ended = ended_] {
      ended->store(true);
      ended->notify_all();
    };
  }
  std::uint32_t tick = 1;
  std::atomic<int> waits{0};

 private:
  std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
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

inline RgbaImage solid_image(std::uint32_t width, std::uint32_t height) {
  return RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 128)};
}

// A MonitorPlatform over the fakes above. Draws come from `draws` (the range is checked);
// when it is empty the lowest value of the range is drawn. Threads are kept in `work`, not run.
struct FakePlatform {
  FakeIdleSource* idle = nullptr;
  Result<RgbaImage> screen = solid_image(1920, 1080);
  std::optional<platform::WindowInfo> window;
  int captures = 0;
  std::deque<std::uint64_t> draws;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::shared_ptr<FakeWorkOwner> work = std::make_shared<FakeWorkOwner>();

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
    p->work = work.get();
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
