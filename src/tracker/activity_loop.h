#pragma once
// Foreground-window samples while the timer runs: every 5 s the application name and window
// title go into activity_logs for the active session of the current project, each preceded by
// the standard-output line
//   Activity Log: app="<name>", title="<title>", url=None
// (name and title as they are, unescaped). Sampling and the insert run on the loop's thread.
// Standard output also: "Activity: Starting Activity Loop",
// "Activity: Stopping Activity Loop (Inactive)".

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foreground_window.h"
#include "state/app_state.h"
#include "tracker/loop_context.h"
#include "tracker/loop_runner.h"
#include "tracker/monitor_platform.h"

namespace pellwick::tracker {

inline constexpr std::int64_t kActivityWakeMs = 5'000;

// The sample line for `app_name` and `title`.
std::string activity_log_line(const std::string& app_name, const std::string& title);

// One activity loop's life between its Starting and Stopping lines, driven by run_loop every
// kActivityWakeMs. Keeps no state between passes: each reads the path, the user and the
// session anew.
class ActivityLoop final : public LoopSteps {
 public:
  ActivityLoop(const LoopContext& context, MonitorFlags& flags, platform::ForegroundWindow& window);

  // Writes the Starting line.
  void begin(std::int64_t now_ms) override;
  // One wake-up: false when `running` is false. Otherwise one pass: with a stored user, a
  // current project, its active session and a window in the foreground, writes the sample line
  // and inserts the row (an insert error is dropped); anything missing ends the pass silently.
  // The time of the row is context.clock's; a failed insert or open goes to context.outage.
  bool step(std::int64_t now_ms) override;
  // Writes the Stopping line.
  void end() override;

 private:
  LoopContext context_;
  MonitorFlags& flags_;
  platform::ForegroundWindow& window_;
};

// Starts the activity loop thread unless one is alive (activity_running, by exchange), through
// start_monitor_loop.
void start_activity_loop(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform);

// Body of the activity loop thread (run_monitor_loop over an ActivityLoop); makes its
// ForegroundWindow on this thread and returns when the loop has ended, with `activity_running`
// cleared.
void run_activity_loop(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform);

}  // namespace pellwick::tracker
