#include "tracker/activity_loop.h"

#include <optional>
#include <utility>

#include "common/diagnostics.h"
#include "store/database.h"
#include "store/pending_store.h"
#include "tracker/app_database.h"
#include "tracker/loop_starter.h"
#include "tracker/tracking.h"

namespace pellwick::tracker {

std::string activity_log_line(const std::string& app_name, const std::string& title) {
  return "Activity Log: app=\"" + app_name + "\", title=\"" + title + "\", url=None";
}

ActivityLoop::ActivityLoop(const LoopContext& context, MonitorFlags& flags,
                           platform::ForegroundWindow& window)
    : context_(context), flags_(flags), window_(window) {}

void ActivityLoop::begin(std::int64_t /*now_ms*/) {
  diagnostics()->out("Activity: Starting Activity Loop");
}

bool ActivityLoop::step(std::int64_t /*now_ms*/) {
  if (!flags_.running.load()) return false;
  Result<store::Database> db = open_app_database(context_.state);
  if (!db) {
    context_.outage.failed(db.error());
    return true;
  }
  Result<std::optional<Tracking>> tracking = read_tracking(*db);
  if (!tracking || !tracking->has_value() || !(*tracking)->running()) return true;
  const std::optional<platform::WindowInfo> window = window_.current();
  if (!window) return true;
  diagnostics()->out(activity_log_line(window->app_name, window->title));
  context_.outage.report(store::insert_activity_log(*db, (*tracking)->active->uuid,
                                                    *(*tracking)->project_id, window->app_name,
                                                    window->title, std::nullopt, context_.clock));
  return true;
}

void ActivityLoop::end() { diagnostics()->out("Activity: Stopping Activity Loop (Inactive)"); }

namespace {

LoopKind activity_loop_kind(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform) {
  return {"activity loop", kActivityWakeMs, &MonitorFlags::activity_running,
          [context, platform](MonitorFlags& flags, const std::function<void(LoopSteps&)>& run) {
            // The window source's X connection belongs to this thread.
            std::unique_ptr<platform::ForegroundWindow> window = platform->make_foreground_window();
            ActivityLoop loop(context, flags, *window);
            run(loop);
          }};
}

}  // namespace

void start_activity_loop(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform) {
  start_monitor_loop(context, platform, activity_loop_kind(context, platform));
}

void run_activity_loop(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform) {
  run_monitor_loop(context, *platform->work, activity_loop_kind(context, platform));
}

}  // namespace pellwick::tracker
