#include "app/extensions.h"

namespace pellwick::app {

void install_extensions(tracker::App& app) {
  // ---- monitoring (idle watcher, capture loop, activity loop) ----
  // app.hooks.start_idle_watcher = ...;
  // app.hooks.on_idle_gap_detected = ...;
  // app.hooks.start_capture_loop = ...;
  // app.hooks.start_activity_loop = ...;

  // ---- server synchronisation (triggers, upload timer, upload before quitting) ----
  // app.hooks.spawn_pending_upload = ...;
  // app.hooks.spawn_daily_session_sync = ...;
  // app.hooks.start_upload_loop = ...;
  // app.hooks.upload_and_quit = ...;
  (void)app;
}

}  // namespace pellwick::app
