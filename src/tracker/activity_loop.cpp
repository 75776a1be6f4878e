#include "tracker/activity_loop.h"

#include <optional>
#include <utility>

#include "common/diagnostics.h"
#include "store/database.h"
#include "store/pending_store.h"
#include "tracker/tracking.h"

namespace pellwick::tracker {

std::string activity_log_line(const std::string& app_name, const std::string& title) {
  return "Activity Log: app=\"" + app_name + "\", title=\"" + title + "\", url=None";
}

ActivityLoop::ActivityLoop(App& app, MonitorFlags& flags, platform::ForegroundWindow& window)
    : app_(app), flags_(flags), window_(window) {}

void ActivityLoop::begin(std::int64_t /*now_ms*/) {
  diagnostics()->out("Activity: Starting Activity Loop");
}

bool ActivityLoop::step(std::int64_t /*now_ms*/) {
  if (!flags_.running.load()) return false;
  Result<store::Database> db = open_app_database(app_.state);
  if (!db) {
    app_.outages.sample.failed(db.error());
    return true;
  }
  Result<std::optional<Tracking>> tracking = read_tracking(*db);
  if (!tracking || !tracking->has_value() || !(*tracking)->running()) return true;
  const std::optional<platform::WindowInfo> window = window_.current();
  if (!window) return true;
  diagnostics()->out(activity_log_line(window->app_name, window->title));
  app_.outages.sample.report(store::insert_activity_log(*db, (*tracking)->active->uuid,
                                                        *(*tracking)->project_id, window->app_name,
                                                        window->title, std::nullopt, app_.clock));
  return true;
}

void ActivityLoop::end() { diagnostics()->out("Activity: Stopping Activity Loop (Inactive)"); }

void start_activity_loop(App& app, std::shared_ptr<MonitorPlatform> platform) {
  std::shared_ptr<MonitorFlags> flags = app.state.monitor;
  if (flags->activity_running.exchange(true)) return;
  MonitorPlatform& spawner = *platform;
  spawner.spawn("activity loop", [&app, flags, platform]() mutable {
    run_activity_loop(app, std::move(flags), std::move(platform));
  });
}

void run_activity_loop(App& app, std::shared_ptr<MonitorFlags> flags,
                       std::shared_ptr<MonitorPlatform> platform) {
  // The window source's X connection belongs to this thread.
  std::unique_ptr<platform::ForegroundWindow> window = platform->make_foreground_window();
  ActivityLoop loop(app, *flags, *window);
  run_loop(loop, LoopDrive{app.clock, kActivityWakeMs, flags->activity_running, flags->running,
                           *platform->work});
}

}  // namespace pellwick::tracker
