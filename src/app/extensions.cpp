#include "app/extensions.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/foreground_window_x11.h"
#include "platform/linux/idle_source_x11.h"
#include "platform/linux/screen_capture_x11.h"
#include "sync/sync_service.h"
#include "tracker/monitor_hooks.h"

namespace pellwick::app {

void install_extensions(tracker::App& app, const std::string& server_url) {
  // ---- monitoring (idle watcher, capture loop, activity loop) ----
  tracker::install_monitor_hooks(
      app, tracker::make_monitor_platform(platform::make_x11_idle_source,
                                          platform::make_x11_foreground_window,
                                          platform::make_x11_screen_capture));

  // ---- server synchronisation (triggers, upload timer, upload before quitting) ----
  sync::SyncDeps deps;
  // App and its state live until the process ends; the aliasing handle owns nothing.
  deps.state = std::shared_ptr<AppState>(std::shared_ptr<AppState>(), &app.state);
  deps.shell = &app.shell;
  deps.protector = &app.protector;
  deps.clock = &app.clock;
  deps.base_url = server_url;
  auto service = std::make_shared<sync::SyncService>(std::move(deps));
  app.hooks.spawn_pending_upload = [service](tracker::App&) {
    (void)service->spawn_pending_upload();
  };
  app.hooks.spawn_daily_session_sync = [service](tracker::App&) {
    service->spawn_daily_session_sync();
  };
  app.hooks.start_upload_loop = [service](tracker::App&) {
    if (Status started = service->start_upload_loop(); !started) {
      // Start-up cannot go on without its upload timer; no exception may leave the GTK hook.
      // Detached threads already run, so no static destructor may run: end without them.
      const std::string line = started.error() + "\n";
      std::fputs(line.c_str(), stderr);
      std::fflush(nullptr);
      std::_Exit(1);
    }
  };
  app.hooks.upload_and_quit = [service](tracker::App&) { (void)service->upload_and_quit(); };
}

}  // namespace pellwick::app
