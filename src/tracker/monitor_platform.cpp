#include "tracker/monitor_platform.h"

#include <cstdlib>
#include <random>
#include <string>

#include "common/diagnostics.h"

namespace pellwick::tracker {

std::shared_ptr<MonitorPlatform> make_monitor_platform(
    std::function<std::unique_ptr<platform::IdleSource>()> make_idle_source,
    std::function<std::unique_ptr<platform::ForegroundWindow>()> make_foreground_window,
    std::function<std::unique_ptr<platform::ScreenCapture>()> make_screen_capture) {
  auto platform = std::make_shared<MonitorPlatform>();
  platform->make_idle_source = std::move(make_idle_source);
  platform->make_foreground_window = std::move(make_foreground_window);
  platform->make_screen_capture = std::move(make_screen_capture);
  platform->uniform = thread_uniform;
  return platform;
}

std::uint64_t thread_uniform(std::uint64_t low, std::uint64_t high) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint64_t>(low, high - 1)(generator);
}

void MonitorPlatform::spawn(std::string name, std::function<void()> body) {
  Status started = work->start_thread(std::move(name), std::move(body));
  if (started || work->stopping()) return;
  diagnostics()->err(started.error());
  std::abort();
}

}  // namespace pellwick::tracker
