#include "tracker/monitor_platform.h"

#include <cstdlib>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "tracker/diag_line.h"

namespace pellwick::tracker {

platform::ScreenCapture& MonitorPlatform::screen_capture() {
  if (!screen_capture_) screen_capture_ = make_screen_capture();
  return *screen_capture_;
}

std::uint64_t thread_uniform(std::uint64_t low, std::uint64_t high) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint64_t>(low, high - 1)(generator);
}

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    stderr_line(std::string("failed to spawn thread: ") + error.what());
    std::abort();
  }
}

}  // namespace pellwick::tracker
