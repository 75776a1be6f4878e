#include "tracker/timer_control.h"

#include <mutex>
#include <optional>
#include <string>

#include "store/sessions_store.h"
#include "store/users_store.h"
#include "tracker/tray_menu.h"

namespace pellwick::tracker {

namespace {

// The signed-in user's e-mail and current project, or nothing when either is missing (the
// timer then has nothing to act on). The error is the store's text.
struct Current {
  std::string email;
  std::string project;
};

Result<std::optional<Current>> read_current(store::Database& db, App& app) {
  Result<std::optional<User>> user = store::get_stored_user(db, app.protector);
  if (!user) return std::move(user).take_error();
  if (!user->has_value() || !(*user)->current_project_id) return std::optional<Current>();
  return std::optional<Current>(Current{(*user)->email, *(*user)->current_project_id});
}

}  // namespace

Status start_timer(App& app) {
  std::string email;
  {
    std::lock_guard session(app.session_mutex);
    Result<store::Database> db = open_app_database(app);
    if (!db) return std::move(db).take_error();
    Result<std::optional<Current>> current = read_current(*db, app);
    if (!current) return std::move(current).take_error();
    if (!current->has_value()) return ok_status();
    const std::string& project = (*current)->project;
    Result<std::optional<SessionRecord>> active = store::get_active_session(*db, project);
    if (!active) return std::move(active).take_error();
    if (active->has_value()) return ok_status();
    if (Status started = store::start_project_session(*db, project, app.clock); !started) {
      return started;
    }
    email = (*current)->email;
  }
  update_tray_menu(app, true, email);
  MonitorFlags& flags = *app.state.monitor;
  flags.running.exchange(true);
  flags.last_input_secs.store(static_cast<std::uint64_t>(app.clock.now_ms() / 1000));
  flags.keyboard_count.store(0);
  flags.input_count.store(0);
  if (app.hooks.start_capture_loop) app.hooks.start_capture_loop(app);
  if (app.hooks.start_activity_loop) app.hooks.start_activity_loop(app);
  app.shell.emit("timer-active", true);
  return ok_status();
}

Status stop_timer(App& app) {
  std::string email;
  {
    std::lock_guard session(app.session_mutex);
    Result<store::Database> db = open_app_database(app);
    if (!db) return std::move(db).take_error();
    Result<std::optional<Current>> current = read_current(*db, app);
    if (!current) return std::move(current).take_error();
    if (!current->has_value()) return ok_status();
    if (Status stopped = store::stop_project_session(*db, (*current)->project, app.clock);
        !stopped) {
      return stopped;
    }
    email = (*current)->email;
  }
  update_tray_menu(app, true, email);
  app.state.monitor->running.exchange(false);
  app.shell.emit("timer-active", false);
  return ok_status();
}

Status logout(App& app) {
  {
    std::lock_guard session(app.session_mutex);
    Result<store::Database> db = open_app_database(app);
    if (!db) return std::move(db).take_error();
    if (Status cleared = store::clear_local_data(*db, app.clock); !cleared) return cleared;
  }
  update_tray_menu(app, false, "");
  return ok_status();
}

}  // namespace pellwick::tracker
