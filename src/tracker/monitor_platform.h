#pragma once
// What the monitoring loops take from the system besides the App: the platform sources, each
// created on the thread that uses it, the random draws of the capture schedule and the owner
// their threads start through. The wiring fills it with the session's implementations; tests
// with fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/work_owner.h"
#include "platform/foreground_window.h"
#include "platform/idle_source.h"
#include "platform/screen_capture.h"

namespace pellwick::tracker {

struct MonitorPlatform {
  // Called once on the idle watcher's thread.
  std::function<std::unique_ptr<platform::IdleSource>()> make_idle_source;
  // Called on the activity loop's thread each time that loop starts.
  std::function<std::unique_ptr<platform::ForegroundWindow>()> make_foreground_window;
  // Called on the capture loop's thread at its first capture; that loop keeps what it made and
  // destroys it on the same thread when it ends.
  std::function<std::unique_ptr<platform::ScreenCapture>()> make_screen_capture;
  // A uniform whole number in [low, high), low < high. Called from loop threads, one at a time
  // per thread; must be safe to call from several threads.
  std::function<std::uint64_t(std::uint64_t low, std::uint64_t high)> uniform;
  // Starts the loops' threads and takes the watcher's posts; outlives them. Its shut-down ends the
  // capture and activity loops at their next wake-up.
  WorkOwner* work = nullptr;
  // Starts `body` on a long-lived thread of `work` called `name`. A loop that cannot start leaves
  // the timer blind: the program then stops with "failed to spawn thread: <error>" on standard
  // error, as at start-up; a refusal because the owner is shutting down starts nothing.
  void spawn(std::string name, std::function<void()> body);
};

// A platform over the given source factories, with thread_uniform; the caller sets `work`
// before any loop starts.
std::shared_ptr<MonitorPlatform> make_monitor_platform(
    std::function<std::unique_ptr<platform::IdleSource>()> make_idle_source,
    std::function<std::unique_ptr<platform::ForegroundWindow>()> make_foreground_window,
    std::function<std::unique_ptr<platform::ScreenCapture>()> make_screen_capture);

// The draw of each calling thread's own generator (std::mt19937_64 seeded from
// std::random_device once per thread).
std::uint64_t thread_uniform(std::uint64_t low, std::uint64_t high);

}  // namespace pellwick::tracker
