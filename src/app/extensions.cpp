#include "app/extensions.h"

#include "platform/linux/foreground_window_x11.h"
#include "platform/linux/idle_source_x11.h"
#include "platform/linux/screen_capture_x11.h"
#include "tracker/monitor_hooks.h"

namespace pellwick::app {

void install_extensions(tracker::App& app) {
  // ---- monitoring (idle watcher, capture loop, activity loop) ----
  tracker::install_monitor_hooks(
      app, tracker::make_monitor_platform(platform::make_x11_idle_source,
                                          platform::make_x11_foreground_window,
                                          platform::make_x11_screen_capture));

  // ---- server synchronisation (triggers, upload timer, upload before quitting) ----
  // app.hooks.spawn_pending_upload = ...;
  // app.hooks.spawn_daily_session_sync = ...;
  // app.hooks.start_upload_loop = ...;
  // app.hooks.upload_and_quit = ...;
  (void)app;
}

}  // namespace pellwick::app
