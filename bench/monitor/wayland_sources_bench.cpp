// Figures for the Wayland layer beside the X11 layer, in the same run: the CPU of the idle
// source (in the idle watcher, timer running) and of the foreground window (read every 5 s, as
// the activity loop does) while nothing happens, and how many 100-ms slots continuous typing
// into a native client gets counted.
//
//   wayland_sources_bench [idle-seconds]   (idle-seconds defaults to 60; starts its own
//                                           headless sway; the X11 rows need DISPLAY)
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "headless_compositor.h"
#include "monitor/thread_cpu.h"
#include "platform/clock.h"
#include "platform/linux/foreground_window_wlr.h"
#include "platform/linux/foreground_window_x11.h"
#include "platform/linux/idle_source_wayland.h"
#include "platform/linux/idle_source_x11.h"
#include "state/app_state.h"
#include "tracker/idle_watcher.h"

// Xlib after our headers: its None, Bool and Status macros break their names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using pellwick::testing::HeadlessCompositor;

using pellwick::bench::thread_cpu_of;

// One pointer motion through XTest, which the X server reports as device input.
void move_x_pointer() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XTestFakeMotionEvent(d, -1, 10, 10, CurrentTime);
  XTestFakeMotionEvent(d, -1, 20, 20, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

struct Load {
  double cpu_s = 0;
  double wall_s = 0;
  double percent() const { return wall_s > 0 ? cpu_s / wall_s * 100 : 0; }
};

// Runs the idle watcher over a source made on its own thread, timer running, for `seconds`
// without input (after a settling half second), and the foreground window read every 5 s on
// another thread; `wake` ends a watcher that sleeps until input.
struct Sources {
  Load idle;
  Load window;
};
Sources measure(
    const std::function<std::unique_ptr<pellwick::platform::IdleSource>()>& make_idle,
    const std::function<std::unique_ptr<pellwick::platform::ForegroundWindow>()>& make_window,
    int seconds, const std::function<void()>& wake) {
  pellwick::MonitorFlags flags(0);
  flags.running = true;
  std::atomic<bool> stop{false};
  std::thread watcher_thread([&] {
    auto source = make_idle();
    pellwick::tracker::IdleWatcher watcher(flags);
    while (!stop) (void)watcher.step(*source, pellwick::platform::system_clock());
  });
  std::atomic<bool> window_ready{false};
  std::mutex stop_mutex;
  std::condition_variable stop_changed;
  std::thread window_thread([&] {
    auto window = make_window();
    // The first reading builds the desktop-entry index, once per loop start; not measured.
    (void)window->current();
    window_ready = true;
    std::unique_lock lock(stop_mutex);
    while (!stop) {
      (void)window->current();
      stop_changed.wait_for(lock, 5s, [&] { return stop.load(); });
    }
  });
  std::this_thread::sleep_for(500ms);
  while (!window_ready) std::this_thread::sleep_for(10ms);
  const double idle0 = thread_cpu_of(watcher_thread);
  const double window0 = thread_cpu_of(window_thread);
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Sources out;
  out.idle.cpu_s = thread_cpu_of(watcher_thread) - idle0;
  out.window.cpu_s = thread_cpu_of(window_thread) - window0;
  out.idle.wall_s = out.window.wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  {
    std::lock_guard lock(stop_mutex);
    stop = true;
  }
  stop_changed.notify_all();
  wake();
  watcher_thread.join();
  window_thread.join();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  auto started = HeadlessCompositor::start(HeadlessCompositor::Kind::kSway);
  if (!started) {
    std::fprintf(stderr, "no headless sway: %s\n", started.error().c_str());
    return 1;
  }
  const auto sway = std::move(*started);
  const char* x_display = std::getenv("DISPLAY");
  const std::string display = x_display != nullptr ? x_display : "";
  setenv("WAYLAND_DISPLAY", sway->wayland_display().c_str(), 1);
  (void)sway->swaymsg({"exec", "foot --title 'Typing here' cat"});
  std::this_thread::sleep_for(2s);

  const auto slot = static_cast<std::uint32_t>(pellwick::tracker::kIdlePollMs);
  const Sources wayland =
      measure([slot] { return pellwick::platform::make_wayland_idle_source(slot); },
              pellwick::platform::make_wlr_foreground_window, seconds,
              [&] {
                (void)sway->swaymsg({"seat", "seat0", "cursor", "move", "1", "1"});
              });

  // Continuous typing: keys every 20 ms for 8 s, never a whole slot without input.
  pellwick::MonitorFlags flags(0);
  flags.running = true;
  std::atomic<bool> stop{false};
  std::thread watcher_thread([&] {
    auto source = pellwick::platform::make_wayland_idle_source(slot);
    pellwick::tracker::IdleWatcher watcher(flags);
    while (!stop) (void)watcher.step(*source, pellwick::platform::system_clock());
  });
  std::this_thread::sleep_for(500ms);
  const std::uint64_t counted0 = flags.input_count;
  const auto typing0 = std::chrono::steady_clock::now();
  (void)sway->run({"wtype", "-d", "20", std::string(400, 'a')});
  const double typing_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - typing0).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(pellwick::tracker::kIdlePollMs + 50));
  const std::uint64_t counted = flags.input_count - counted0;
  const double slots =
      std::ceil(typing_ms / static_cast<double>(pellwick::tracker::kIdlePollMs)) + 1;
  stop = true;
  (void)sway->swaymsg({"seat", "seat0", "cursor", "move", "1", "1"});
  watcher_thread.join();
  unsetenv("WAYLAND_DISPLAY");

  std::printf(
      "Wayland (sway 1.7), no input for %.1f s:\n"
      "  idle source in the watcher: %.3f ms CPU = %.4f %% of one core (target < 0.02 %%)\n"
      "  foreground window every 5 s: %.3f ms CPU = %.4f %% of one core\n"
      "continuous typing into foot (a key every 20 ms, %.0f ms): %llu of %.0f slots counted = "
      "%.0f %% (target >= 90 %%)\n",
      wayland.idle.wall_s, wayland.idle.cpu_s * 1000, wayland.idle.percent(),
      wayland.window.cpu_s * 1000, wayland.window.percent(), typing_ms,
      static_cast<unsigned long long>(counted), slots, static_cast<double>(counted) / slots * 100);

  if (display.empty()) {
    std::printf("X11: no DISPLAY, not measured\n");
    return 0;
  }
  // The X11 layer in the same run; a pointer move through the X server ends its watcher.
  const Sources x11 =
      measure(pellwick::platform::make_x11_idle_source,
              pellwick::platform::make_x11_foreground_window, seconds, [] { move_x_pointer(); });
  std::printf(
      "X11 (%s), no input for %.1f s:\n"
      "  idle source in the watcher: %.3f ms CPU = %.4f %% of one core\n"
      "  foreground window every 5 s: %.3f ms CPU = %.4f %% of one core\n",
      display.c_str(), x11.idle.wall_s, x11.idle.cpu_s * 1000, x11.idle.percent(),
      x11.window.cpu_s * 1000, x11.window.percent());
  return 0;
}
