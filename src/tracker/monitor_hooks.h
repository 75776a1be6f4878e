#pragma once
// Plugs the monitoring (idle watcher, capture loop, activity loop) into the App's seams.

#include <memory>

#include "tracker/app.h"
#include "tracker/monitor_platform.h"

namespace pellwick::tracker {

// Fills app.hooks.start_idle_watcher, on_idle_gap_detected, start_capture_loop and
// start_activity_loop. `platform` lives as long as the App (the hooks and threads share it).
// Main thread, before start-up runs.
void install_monitor_hooks(App& app, std::shared_ptr<MonitorPlatform> platform);

}  // namespace pellwick::tracker
