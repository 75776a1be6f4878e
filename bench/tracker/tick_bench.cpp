// Prints the median and 99th percentile of one timer tick and of its parts, then the CPU use of
// the timer thread running in real time against a real database.
//
//   tracker_tick_bench [iterations=300] [cpu_seconds=60] [database folder=/tmp]

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_owner.h"
#include "platform/clock.h"
#include "platform/token_protector.h"
#include "state/app_state.h"
#include "store/store.h"
#include "support/fakes.h"
#include "support/null_shell.h"
#include "support/recording_port.h"
#include "tracker/app.h"
#include "tracker/timer_control.h"
#include "tracker/timer_tick.h"
#include "tray/gtk/tray_png.h"
#include "tray/tray_image.h"

namespace pellwick {
namespace {

// Declared ahead of measure, which calls it before its definition.
double cpu_seconds();

struct Figures {
  double median_ms;
  double p99_ms;
  double cpu_ms;  // process CPU time per iteration: the machine's load does not move it
};

// Times each call of body on the steady clock and sorts the times to read percentiles, while CPU
// time is read once around the whole loop and averaged per iteration.
Figures measure(int iterations, const std::function<void()>& body) {
  const double cpu0 = cpu_seconds();
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(iterations));
  for (int i = 0; i < iterations; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  const double cpu_ms = (cpu_seconds() - cpu0) * 1000.0 / iterations;
  std::sort(ms.begin(), ms.end());
  // Reads the element at index q × size, clamped to the last one: with 300 times, the median is
  // element 150 and the 99th percentile element 297.
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.99), cpu_ms};
}

double cpu_seconds() {
  rusage usage{};
  // RUSAGE_SELF adds up user and system time over every thread of the process, so the real-time
  // window below also counts the timer thread.
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](timeval tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

}  // namespace
}  // namespace pellwick

int main(int argc, char** argv) {
  using namespace pellwick;
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 300;
  const int cpu_window = argc > 2 ? std::atoi(argv[2]) : 60;

  // The database's folder: its file system decides the cost of the heartbeat's fsyncs.
  std::string pattern = std::string(argc > 3 ? argv[3] : "/tmp") + "/pellwick-tick-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the name of a new unique folder;
  // failure exits with status 1.
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir = pattern;
  const std::filesystem::path db_path = dir / "auth_v2.db";
  // Keep the store's diagnostic lines out of the figures.
  std::fflush(stdout);
  // The copy of descriptor 1 lets the figures go to the real standard output at the end, and
  // flushing first sends anything already buffered before the redirection.
  const int saved_stdout = dup(1);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  close(null_fd);

  // The app runs on fakes for the shell, token protection and port, but with the system clock and
  // a real SQLite file, so ticks pay for real reads and writes.
  AppState state;
  state.monitor = std::make_shared<MonitorFlags>(0);
  state.set_db_path(db_path);
  testing::NullShell shell;
  testing::FakeProtector protector;
  platform::Clock& clock = platform::system_clock();
  testing::RecordingPort port;
  tracker::App app(shell, state, clock, protector, port);
  ThreadOwner work;
  app.set_work(work);
  {
    auto db = store::open_database(db_path);
    if (!db || !store::init_schema(*db)) return 1;
    // The current project is "p1", one of the twenty projects p0 to p19 added below.
    User u{"u", "Bench", "bench@example.org", "t", std::nullopt, {}, "p1"};
    for (int i = 0; i < 20; ++i) {
      std::string id = "p";
      id += std::to_string(i);
      u.projects.push_back({id, "Project"});
    }
    if (!store::save_login(*db, u, protector)) return 1;
    // A day of ten-minute sessions before the running one.
    const std::int64_t now = clock.now_ms();
    // Session i spans now − 1000·(i+1) to now − 1000·i ms, so the fifty rows lie back to back in
    // the last fifty seconds, all with status done.
    for (int i = 0; i < 50; ++i) {
      (void)db->execute(
          "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, idle_seconds, "
          "deducted_seconds, status, keyboard_events, mouse_events) "
          "VALUES (?1, 'p1', ?2, ?3, 0, 0, 0, 'done', 0, 0)",
          {std::to_string(i), now - 1000 * (i + 1), now - 1000 * i});
    }
  }
  (void)tracker::start_timer(app.timer());

  // Reused across iterations after the warm-up tick below, so the tray text stays the same and
  // each measured tick skips the redraw.
  tracker::TickState same;
  (void)tracker::timer_tick(app.tick(), same);
  const auto tick = measure(iterations, [&] { (void)tracker::timer_tick(app.tick(), same); });
  const auto tick_redraw = measure(iterations, [&] {
    // A fresh state with empty text makes every tick see changed text and draw a new icon.
    tracker::TickState fresh{"", {}};
    (void)tracker::timer_tick(app.tick(), fresh);
  });
  (void)tracker::stop_timer(app.timer());
  // Measured with the timer stopped, so no heartbeat is written.
  const auto first_phase =
      measure(iterations, [&] { (void)tracker::timer_tick(app.tick(), same); });
  (void)tracker::start_timer(app.timer());
  // Opens a new connection on each iteration, so the figure counts the open as well as the update.
  const auto heartbeat = measure(iterations, [&] {
    auto db = store::open_database(db_path);
    (void)store::update_session_heartbeat(*db, 51, 0, 0, clock);
  });
  const auto icon = measure(iterations, [] { (void)tray::generate_tray_icon("12:34:56"); });
  // Drawn once outside the loop, so the PNG figure measures the encoding alone.
  const RgbaImage image = tray::generate_tray_icon("12:34:56");
  // The shell's own encoder, as the tray uses it every second.
  const auto png = measure(iterations, [&] { (void)tray::gtk::encode_png(image); });

  // The database part of a tick with a long history: 200,000 sessions over four years and
  // twenty projects. The tick keeps its connection and the indexes narrow both reads; the
  // "previous" figure opens a connection per tick without the indexes, as the code did before.
  (void)tracker::stop_timer(app.timer());
  const std::filesystem::path big_path = dir / "big.db";
  state.set_db_path(big_path);
  {
    auto db = store::open_database(big_path);
    if (!db || !store::init_schema(*db)) return 1;
    User u{"u", "Bench", "bench@example.org", "t", std::nullopt, {{"p1", "One"}}, "p1"};
    if (!store::save_login(*db, u, protector)) return 1;
    auto tx = store::Transaction::begin(*db);
    if (!tx) return 1;
    const std::int64_t now = clock.now_ms();
    for (int i = 0; i < 200'000; ++i) {
      // Starts run 630 seconds apart from four years back, and the last one (i = 199,999) starts
      // 144,630 seconds before now. The min clamps keep every start at least 700 s and every end
      // at least 100 s before now. Projects cycle over p1 to p20.
      const std::int64_t start = now - 86'400'000LL * 4 * 365 + std::int64_t{i} * 630'000;
      (void)db->execute(
          "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, idle_seconds, "
          "deducted_seconds, status, keyboard_events, mouse_events) "
          "VALUES (?1, ?2, ?3, ?4, 0, 0, 0, 'done', 0, 0)",
          {"big-" + std::to_string(i), "p" + std::to_string(1 + i % 20),
           std::min(start, now - 700'000), std::min(start + 600'000, now - 100'000)});
    }
    if (!tx->commit()) return 1;
  }
  (void)tracker::start_timer(app.timer());
  tracker::TickState kept;
  (void)tracker::timer_tick(app.tick(), kept);
  const auto db_part = measure(iterations, [&] {
    // Moves the kept connection into the tick's state and back out afterwards, so one connection
    // lasts through every iteration.
    tracker::TickState reuse{kept.tray, std::move(kept.db)};
    (void)tracker::timer_tick(app.tick(), reuse);
    kept = std::move(reuse);
  });
  {
    // Dropping these two indexes makes the next figure measure the same ticks without them.
    auto db = store::open_database(big_path);
    (void)db->execute("DROP INDEX sessions_by_project_start");
    (void)db->execute("DROP INDEX sessions_active_by_project");
  }
  const auto db_part_before = measure(iterations, [&] {
    // The empty second member gives each tick no kept connection.
    tracker::TickState fresh{kept.tray, {}};
    (void)tracker::timer_tick(app.tick(), fresh);
  });
  (void)tracker::stop_timer(app.timer());
  // Switches back to the small database for the real-time CPU window.
  state.set_db_path(db_path);
  (void)tracker::start_timer(app.timer());

  // CPU with the timer running in real time: the tick thread plus this idle main thread.
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  // A window of 0 skips the timer thread and leaves cpu and wall near zero, so the CPU line is
  // printed only under the same condition.
  if (cpu_window > 0) {
    (void)tracker::start_timer_thread(app.work(), app.tick());
    std::this_thread::sleep_for(std::chrono::seconds(cpu_window));
  }
  const double cpu = cpu_seconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  std::fflush(stdout);
  // Restores the saved standard output, so only the figures below reach it.
  dup2(saved_stdout, 1);
  close(saved_stdout);
  std::FILE* out = stdout;
  std::fprintf(out, "timer tick, %d iterations (SQLite file in %s, 50 sessions today)\n",
               iterations, dir.parent_path().c_str());
  auto line = [&](const char* what, Figures f) {
    std::fprintf(out, "%-50s median %8.3f ms   p99 %8.3f ms   CPU %7.3f ms\n", what, f.median_ms,
                 f.p99_ms, f.cpu_ms);
  };
  line("tick, running, text unchanged", tick);
  line("  first phase alone (timer stopped, no write)", first_phase);
  line("tick, running, text changed (+ icon image)", tick_redraw);
  line("  heartbeat alone (open + update)", heartbeat);
  line("  icon image (generate_tray_icon)", icon);
  line("  PNG encoding of the icon (tray)", png);
  line("tick, 200,000 sessions: kept connection, indexes", db_part);
  line("tick, 200,000 sessions: previous way", db_part_before);
  // Per-iteration CPU without the indexes divided by CPU with them; a value above 1 means the kept
  // connection and the indexes save CPU.
  std::fprintf(out, "  ratio previous / now (CPU): %.1f\n", db_part_before.cpu_ms / db_part.cpu_ms);
  if (cpu_window > 0) {
    std::fprintf(out, "CPU with the timer running: %.3f s over %.1f s = %.3f %% of one core\n", cpu,
                 wall, 100.0 * cpu / wall);
  }
  // The error_code overload reports failure through ec instead of throwing, so a failed cleanup
  // does not stop the exit.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::fflush(stdout);
  // _Exit ends the process without running destructors or static cleanup, so the running timer
  // thread and the app are never torn down; it also skips flushing stdio, hence the fflush just
  // before.
  std::_Exit(0);
}
