// Figures for the GNOME layer: the CPU of the Mutter idle source (in the idle watcher, timer
// running) and of the foreground window from our Shell extension (read every 5 s, as the
// activity loop does) while nothing happens, beside the X11 layer over the same session's
// XWayland. Runs inside a GNOME Shell session, e.g. the tests' headless one (as root):
//
//   tests/platform/gnome_shell_session.sh $PWD/assets/gnome-shell/pellwick@morvane.com
//       build/release/bench/monitor/gnome_sources_bench 60   (one line; 60: idle seconds)

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "monitor/thread_cpu.h"
#include "platform/clock.h"
#include "platform/linux/foreground_window_x11.h"
#include "platform/linux/gnome_foreground_window.h"
#include "platform/linux/idle_source_x11.h"
#include "platform/linux/mutter_idle_source.h"
#include "state/app_state.h"
#include "tracker/idle_watcher.h"

namespace {

using namespace std::chrono_literals;

using pellwick::bench::thread_cpu_of;

struct Figures {
  double idle_cpu_s = 0;
  double window_cpu_s = 0;
  double wall_s = 0;
  bool window_seen = false;
};

// The watcher and the window reads on threads of their own for `seconds` without input (after
// a settling half second). The watcher, asleep until input, is left behind: the program ends.
Figures measure(
    const std::function<std::unique_ptr<pellwick::platform::IdleSource>()>& make_idle,
    const std::function<std::unique_ptr<pellwick::platform::ForegroundWindow>()>& make_window,
    int seconds) {
  static pellwick::MonitorFlags flags(0);
  flags.running = true;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread watcher_thread([make_idle, stop] {
    auto source = make_idle();
    pellwick::tracker::IdleWatcher watcher(flags);
    while (!*stop) (void)watcher.step(*source, pellwick::platform::system_clock());
  });
  std::atomic<bool> window_ready{false};
  std::atomic<bool> window_seen{false};
  std::mutex stop_mutex;
  std::condition_variable stop_changed;
  std::thread window_thread([&] {
    auto window = make_window();
    // The first reading builds the desktop-entry index, once per loop start; not measured.
    window_seen = window->current().has_value();
    window_ready = true;
    std::unique_lock lock(stop_mutex);
    while (!*stop) {
      (void)window->current();
      stop_changed.wait_for(lock, 5s, [&] { return stop->load(); });
    }
  });
  std::this_thread::sleep_for(500ms);
  while (!window_ready) std::this_thread::sleep_for(10ms);
  const double idle0 = thread_cpu_of(watcher_thread);
  const double window0 = thread_cpu_of(window_thread);
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Figures out;
  out.idle_cpu_s = thread_cpu_of(watcher_thread) - idle0;
  out.window_cpu_s = thread_cpu_of(window_thread) - window0;
  out.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  out.window_seen = window_seen;
  {
    std::lock_guard lock(stop_mutex);
    *stop = true;
  }
  stop_changed.notify_all();
  window_thread.join();
  watcher_thread.detach();
  return out;
}

void print(const char* layer, const Figures& f) {
  std::printf(
      "%s, no input for %.1f s:\n"
      "  idle source in the watcher: %.3f ms CPU = %.4f %% of one core (target < 0.02 %%)\n"
      "  foreground window every 5 s: %.3f ms CPU = %.4f %% of one core%s\n",
      layer, f.wall_s, f.idle_cpu_s * 1000, f.idle_cpu_s / f.wall_s * 100, f.window_cpu_s * 1000,
      f.window_cpu_s / f.wall_s * 100, f.window_seen ? "" : " (no window was reported)");
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  print("GNOME (Mutter idle monitor, Shell extension)",
        measure(pellwick::platform::make_mutter_idle_source,
                pellwick::platform::make_gnome_foreground_window, seconds));
  if (std::getenv("DISPLAY") != nullptr) {
    print("X11 layer over the same session's XWayland",
          measure(pellwick::platform::make_x11_idle_source,
                  pellwick::platform::make_x11_foreground_window, seconds));
  }
  std::fflush(stdout);
  std::_Exit(0);  // the watchers sleep until input that never comes
}
