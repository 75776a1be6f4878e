#include "tracker/capture_loop.h"

#include <optional>
#include <string>
#include <utility>

#include "common/diagnostics.h"
#include "store/database.h"
#include "store/pending_store.h"
#include "tracker/app_database.h"
#include "tracker/loop_starter.h"
#include "tracker/screenshot_encoder.h"
#include "tracker/tracking.h"

namespace pellwick::tracker {
namespace {

std::uint64_t whole_seconds(std::int64_t ms) {
  return ms > 0 ? static_cast<std::uint64_t>(ms / 1000) : 0;
}

}  // namespace

void CaptureSchedule::start(std::uint64_t now_secs) { deadline_ = now_secs + uniform_(20, 60); }

bool CaptureSchedule::due(std::uint64_t now_secs) {
  if (now_secs < deadline_) return false;
  deadline_ = now_secs + uniform_(60, 120);
  return true;
}

CaptureLoop::CaptureLoop(const LoopContext& context, MonitorFlags& flags,
                         std::shared_ptr<MonitorPlatform> platform)
    : context_(context),
      flags_(flags),
      platform_(std::move(platform)),
      schedule_(platform_->uniform) {}

void CaptureLoop::begin(std::int64_t now_ms) {
  diagnostics()->out("Monitor: Starting Capture Loop");
  schedule_.start(whole_seconds(now_ms));
}

bool CaptureLoop::step(std::int64_t now_ms) {
  if (!flags_.running.load()) return false;
  if (!schedule_.due(whole_seconds(now_ms))) return true;
  diagnostics()->out("Monitor: Time to capture screenshot");
  if (!capture_) capture_ = platform_->make_screen_capture();
  store_screenshot(context_, *capture_);
  return true;
}

void CaptureLoop::end() { diagnostics()->out("Monitor: Stopping Capture Loop (Inactive)"); }

namespace {

LoopKind capture_loop_kind(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform) {
  return {"capture loop", kCaptureWakeMs, &MonitorFlags::capture_running,
          [context, platform](MonitorFlags& flags, const std::function<void(LoopSteps&)>& run) {
            CaptureLoop loop(context, flags, platform);
            run(loop);
          }};
}

}  // namespace

void start_capture_loop(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform) {
  start_monitor_loop(context, platform, capture_loop_kind(context, platform));
}

void run_capture_loop(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform) {
  run_monitor_loop(context, *platform->work, capture_loop_kind(context, platform));
}

void store_screenshot(const LoopContext& context, platform::ScreenCapture& capture) {
  Result<store::Database> db = open_app_database(context.state);
  if (!db) return context.outage.failed(db.error());
  Result<std::optional<Tracking>> tracking = read_tracking(*db);
  if (!tracking || !tracking->has_value() || !(*tracking)->running()) return;
  const std::string& project = *(*tracking)->project_id;
  const SessionRecord& session = *(*tracking)->active;

  Result<std::string> image = capture_screen_webp_base64(capture);
  if (!image) {
    diagnostics()->err("Monitor: Capture failed: " + image.error());
    return;
  }
  Status saved = store::add_pending_screenshot(*db, session.uuid, project, *image, context.clock);
  context.outage.report(saved);
  if (saved) diagnostics()->out("Monitor: Screenshot saved.");
}

}  // namespace pellwick::tracker
