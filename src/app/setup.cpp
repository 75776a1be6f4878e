#include "app/setup.h"

#include <filesystem>
#include <optional>
#include <string>

#include "store/owner_only_rights.h"
#include "store/schema.h"
#include "store/sessions_store.h"
#include "store/users_store.h"
#include "tracker/idle_watcher.h"
#include "tracker/timer_control.h"
#include "tracker/timer_tick.h"
#include "tray/tray.h"

namespace pellwick::app {

void prompt_login_after_start(platform::Clock& clock, shell::Shell& shell) {
  clock.sleep_ms(1000);
  shell.emit("request-login", nullptr);
}

Status setup_app(tracker::App& app, const SetupOptions& options) {
  // The data directory and the database path.
  Result<std::string> dir = app.shell.app_data_dir();
  if (!dir) return make_error("failed to get app data dir: " + dir.error());
  std::error_code ec;
  const bool existed = std::filesystem::exists(*dir, ec);
  std::filesystem::create_directories(*dir, ec);
  if (ec) return make_error("failed to create app data dir: " + ec.message());
  // A folder made here is its owner's alone from the start; an older one is restricted below.
  if (!existed) {
    std::filesystem::permissions(*dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  const std::filesystem::path db_path = std::filesystem::path(*dir) / kDatabaseFile;
  app.state.set_db_path(db_path);
  store::restrict_to_owner(*dir, db_path);

  // The schema check prints its own failure. Sessions an earlier run left active (a crash, a
  // kill) end at their last heartbeat: the time after it was never recorded as work.
  store::run_schema_check(db_path);
  store::close_stale_sessions(db_path);

  // Background work.
  tracker::CorePort& port = app.port;
  port.spawn_pending_upload();
  port.spawn_daily_session_sync();
  port.start_idle_watcher(app.idle_watch());
  port.start_upload_loop();
  app.shell.listen("internal:idle_gap_detected", [&app](const boost::json::value& payload) {
    // A payload that is no whole number of seconds is no gap: the listener does nothing.
    const std::optional<std::uint64_t> gap = tracker::idle_gap_from_payload(payload);
    if (gap) app.port.on_idle_gap_detected(app.timer(), *gap);
  });
  // However the account was signed out (page, tray, a refused token refresh), nothing of the
  // old timer may follow: no idle prompt, no capture, no sample.
  app.shell.listen("logout-user", [&app](const boost::json::value&) {
    tracker::clear_running_state(app.timer());
  });

  // The tray, for the stored user if any.
  const std::optional<std::string> email = store::get_stored_email(db_path);
  if (Status tray = tray::create_tray(app.timer(), email); !tray) return tray;

  // The sign-in prompt and the timer thread.
  if (email) {
    if (Status started = app.work().start_thread(
            "sign-in prompt", [&app] { prompt_login_after_start(app.clock, app.shell); });
        !started) {
      return started;
    }
  }
  if (options.start_timer_thread) {
    if (Status timer = tracker::start_timer_thread(app.work(), app.tick()); !timer) return timer;
  }
  return ok_status();
}

}  // namespace pellwick::app
