// How late the main loop's frames come while screenshots are taken. A GLib timeout of 16 ms on
// the main context stands for the page's frame clock. The screen is covered with a desktop
// picture and screenshots are taken through the program's own step (tracker::store_screenshot:
// X11 capture, Lanczos3, WebP, the insert into a real database file), one every 300 ms:
//   none    no screenshot: the frames' lateness that the machine's own load gives;
//   main    as a task of the main loop, where the capture loop used to post it;
//   thread  on a thread of their own, where the capture loop runs it now.
// The modes run in turn in each round. Each prints the frames' lateness (the largest, the 99th
// percentile, how many came more than 16 ms late) and the screenshots' wall time.
//
//   capture_latency_bench [captures [rounds]]   (needs DISPLAY; defaults 10 and 3)
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/diagnostics.h"
#include "monitor/desktop_picture.h"
#include "platform/clock.h"
#include "platform/linux/screen_capture_x11.h"
#include "state/app_state.h"
#include "store/database.h"
#include "store/schema.h"
#include "store/users_store.h"
#include "support/fakes.h"
#include "support/null_shell.h"
#include "support/recording_port.h"
#include "tracker/app.h"
#include "tracker/capture_loop.h"
#include "tracker/timer_control.h"

// Xlib last: its macros clash with names above.
#include "monitor/backdrop.h"

namespace {

using namespace pellwick;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kFrameMs = 16;
constexpr int kCaptureEveryMs = 300;

struct Figures {
  std::vector<double> lateness_ms;  // per frame
  std::vector<double> capture_ms;   // per screenshot
};

struct FrameClock {
  gint64 last_us = 0;
  Figures* figures = nullptr;
};

gboolean on_frame(gpointer data) {
  auto* clock = static_cast<FrameClock*>(data);
  const gint64 now = g_get_monotonic_time();
  if (clock->last_us != 0) {
    clock->figures->lateness_ms.push_back(
        std::max(0.0, static_cast<double>(now - clock->last_us) / 1000.0 - kFrameMs));
  }
  clock->last_us = now;
  return G_SOURCE_CONTINUE;
}

template <typename F>
double wall_ms(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return Ms(std::chrono::steady_clock::now() - t0).count();
}

// A tracker over a fresh database with a running timer to book the screenshots on.
struct Tracker {
  Tracker() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pellwick-capture-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    state.monitor = std::make_shared<MonitorFlags>(0);
    state.set_db_path(dir / "bench.db");
    auto db = store::open_database(dir / "bench.db");
    User user;
    user.uuid = "u";
    user.name = "n";
    user.email = "e@example.org";
    user.token = "t";
    user.projects = {{"p1", "One"}};
    user.current_project_id = "p1";
    if (!db || !store::init_schema(*db) || !store::save_login(*db, user, protector) ||
        !tracker::start_timer(app.timer())) {
      std::fprintf(stderr, "set-up failed\n");
      std::abort();
    }
  }
  ~Tracker() { std::filesystem::remove_all(dir); }

  // What the capture loop hands store_screenshot.
  tracker::LoopContext loop_context() {
    return {state, platform::system_clock(), app.outages.screenshot};
  }

  std::filesystem::path dir;
  testing::NullShell shell;
  AppState state;
  testing::FakeProtector protector;
  testing::RecordingPort port;
  tracker::App app{shell, state, platform::system_clock(), protector, port};
};

struct MainMode {
  Tracker* tracker;
  platform::ScreenCapture* capture;
  Figures* figures;
  int left;
  GMainLoop* loop;
};

gboolean capture_on_main(gpointer data) {
  auto* mode = static_cast<MainMode*>(data);
  mode->figures->capture_ms.push_back(
      wall_ms([&] { tracker::store_screenshot(mode->tracker->loop_context(), *mode->capture); }));
  if (--mode->left > 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(mode->loop);
  return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

enum class Mode { kNone, kMain, kThread };

Figures run_mode(Mode mode, int captures) {
  Tracker tracker;
  Figures figures;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  FrameClock frames{0, &figures};
  const guint frame_source = g_timeout_add(kFrameMs, on_frame, &frames);
  std::unique_ptr<platform::ScreenCapture> main_capture;
  MainMode main_mode{&tracker, nullptr, &figures, captures, loop};
  std::thread worker;
  if (mode == Mode::kNone) {
    g_timeout_add(static_cast<guint>(captures * kCaptureEveryMs), quit_loop, loop);
  } else if (mode == Mode::kThread) {
    worker = std::thread([&] {
      auto capture = platform::make_x11_screen_capture();
      std::vector<double> times;
      for (int i = 0; i < captures; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kCaptureEveryMs));
        times.push_back(
            wall_ms([&] { tracker::store_screenshot(tracker.loop_context(), *capture); }));
      }
      figures.capture_ms = std::move(times);  // read after the join
      g_idle_add(quit_loop, loop);
    });
  } else {
    main_capture = platform::make_x11_screen_capture();
    main_mode.capture = main_capture.get();
    g_timeout_add(kCaptureEveryMs, capture_on_main, &main_mode);
  }
  g_main_loop_run(loop);
  if (worker.joinable()) worker.join();
  g_source_remove(frame_source);
  g_main_loop_unref(loop);
  return figures;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

void print(const char* mode, int round, const Figures& f) {
  const auto late = std::count_if(f.lateness_ms.begin(), f.lateness_ms.end(),
                                  [](double ms) { return ms > kFrameMs; });
  std::printf(
      "%-7s round %d  frames %4zu  late >16 ms %3ld  lateness max %7.2f ms  p99 %6.2f ms"
      "  median %5.2f ms   screenshot median %6.2f ms max %6.2f ms\n",
      mode, round, f.lateness_ms.size(), static_cast<long>(late), percentile(f.lateness_ms, 1.0),
      percentile(f.lateness_ms, 0.99), percentile(f.lateness_ms, 0.5),
      percentile(f.capture_ms, 0.5), percentile(f.capture_ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // The screenshot lines are the program's; the figures are this bench's.
  std::FILE* quiet = std::fopen("/dev/null", "w");
  set_diagnostics(stream_lines(quiet, stderr));
  bench::Backdrop backdrop(bench::rendered_desktop);
  if (backdrop.display == nullptr) {
    std::fprintf(stderr, "capture_latency_bench: no X display\n");
    return 1;
  }
  std::printf("%d screenshots, one every %d ms, under a %d-ms frame timeout\n", captures,
              kCaptureEveryMs, kFrameMs);
  for (int round = 1; round <= rounds; ++round) {
    print("none", round, run_mode(Mode::kNone, captures));
    print("main", round, run_mode(Mode::kMain, captures));
    print("thread", round, run_mode(Mode::kThread, captures));
  }
  return 0;
}
