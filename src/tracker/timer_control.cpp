#include "tracker/timer_control.h"

#include <mutex>
#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "store/sessions_store.h"
#include "store/users_store.h"
#include "tracker/app_database.h"
#include "tracker/loop_context.h"
#include "tracker/tracking.h"
#include "tray/tray_menu.h"

namespace pellwick::tracker {
namespace {

void reset_for_new_timer(const TimerContext& timer) {
  MonitorFlags& flags = *timer.state.monitor;
  flags.running.exchange(true);
  flags.wake_idle_watcher();  // an idle watcher without a reading yet waits for this
  flags.last_input_secs.store(static_cast<std::uint64_t>(timer.clock.now_ms() / 1000));
  flags.keyboard_count.store(0);
  flags.input_count.store(0);
  timer.port.start_capture_loop(LoopContext{timer.state, timer.clock, timer.outages.screenshot});
  timer.port.start_activity_loop(LoopContext{timer.state, timer.clock, timer.outages.sample});
}

// What a stop did, decided under the session lock and acted on after it.
enum class StopOutcome { kNothingTracked, kStopped, kUnsaved };

}  // namespace

bool save_unsaved_stop(SessionState& session, store::Database& db) {
  if (!session.stop_unsaved.load()) return true;
  if (!store::close_active_at_last_heartbeat(db)) return false;
  session.stop_unsaved.store(false);
  diagnostics()->out("DB: The unsaved stop is saved; the session ends at its last heartbeat");
  return true;
}

namespace {

// start_timer without its report.
Status start_session(const TimerContext& timer) {
  std::string email;
  {
    std::lock_guard session(timer.session.mutex);
    Result<store::Database> db = open_app_database(timer.state);
    if (!db) return std::move(db).take_error();
    if (!save_unsaved_stop(timer.session, *db))
      return make_error("the previous stop is not saved yet");
    Result<std::optional<Tracking>> tracking = read_tracking(*db);
    if (!tracking) return std::move(tracking).take_error();
    if (!tracking->has_value() || !(*tracking)->project_id || (*tracking)->running()) {
      return ok_status();
    }
    if (Status started = store::start_project_session(*db, *(*tracking)->project_id, timer.clock);
        !started) {
      return started;
    }
    email = (*tracking)->email;
  }
  tray::update_tray_menu(timer.shell, timer.state, true, email);
  reset_for_new_timer(timer);
  timer.shell.emit("timer-active", true);
  return ok_status();
}

}  // namespace

Status start_timer(const TimerContext& timer) {
  Status started = start_session(timer);
  // The page shows the answer as well; a start from the tray has only this line.
  if (!started) diagnostics()->err("DB: Could not start the timer: " + started.error());
  return started;
}

Status stop_timer(const TimerContext& timer) {
  std::string email;
  StopOutcome outcome = StopOutcome::kStopped;
  Status result = ok_status();
  {
    std::lock_guard session(timer.session.mutex);
    Result<store::Database> db = open_app_database(timer.state);
    Result<std::optional<Tracking>> tracking =
        db ? read_tracking(*db) : Result<std::optional<Tracking>>(make_error(db.error()));
    if (tracking && (!tracking->has_value() || !(*tracking)->project_id)) {
      outcome = StopOutcome::kNothingTracked;
    } else if (tracking) {
      email = (*tracking)->email;
      result = store::close_all_active_sessions(*db, timer.clock, *(*tracking)->project_id);
      if (!result) outcome = StopOutcome::kUnsaved;
    } else {
      result = std::move(tracking).take_error();
      outcome = StopOutcome::kUnsaved;
    }
    if (outcome == StopOutcome::kUnsaved) timer.session.stop_unsaved.store(true);
  }
  timer.state.monitor->running.exchange(false);
  if (outcome == StopOutcome::kNothingTracked) return ok_status();
  if (outcome == StopOutcome::kUnsaved) {
    diagnostics()->err("DB: Timer stopped but the stop was not saved: " + result.error());
  } else {
    tray::update_tray_menu(timer.shell, timer.state, true, email);
  }
  timer.shell.emit("timer-active", false);
  return result;
}

Status change_project(const TimerContext& timer, std::string_view project_id) {
  std::string email;
  bool moved = false;
  Status result = ok_status();
  {
    std::lock_guard session(timer.session.mutex);
    Result<store::Database> db = open_app_database(timer.state);
    if (!db) return std::move(db).take_error();
    // Time is booked only on a project the server gave the account.
    Result<bool> listed = store::is_listed_project(*db, project_id);
    if (!listed) return std::move(listed).take_error();
    if (!*listed) {
      return make_error("project `" + std::string(project_id) +
                        "` is not one of the signed-in account's projects");
    }
    Result<std::optional<Tracking>> tracking = read_tracking(*db);
    if (!tracking) return std::move(tracking).take_error();
    const bool move = tracking->has_value() && (*tracking)->running() &&
                      *(*tracking)->project_id != project_id && !timer.session.stop_unsaved.load();
    if (!move) return store::set_current_project_id(*db, project_id);
    if (Status stopped =
            store::close_all_active_sessions(*db, timer.clock, *(*tracking)->project_id);
        !stopped) {
      return stopped;
    }
    email = (*tracking)->email;
    result = store::set_current_project_id(*db, project_id);
    if (result) result = store::start_project_session(*db, project_id, timer.clock);
    moved = result.ok();
  }
  tray::update_tray_menu(timer.shell, timer.state, true, email);
  if (moved) {
    // The new session starts with fresh counters, as after a roll-over.
    timer.state.monitor->keyboard_count.store(0);
    timer.state.monitor->input_count.store(0);
    return ok_status();
  }
  timer.state.monitor->running.exchange(false);
  timer.shell.emit("timer-active", false);
  return result;
}

Status logout(const TimerContext& timer) {
  bool was_running = false;
  {
    std::lock_guard session(timer.session.mutex);
    Result<store::Database> db = open_app_database(timer.state);
    if (!db) return std::move(db).take_error();
    Result<std::optional<Tracking>> tracking = read_tracking(*db);
    was_running = tracking && tracking->has_value() && (*tracking)->running();
    // One transaction: the active session closes with the account's data, or nothing changes.
    if (Status cleared = store::clear_local_data(*db, timer.clock); !cleared) return cleared;
  }
  // The session closed with the data; the timer stops before anyone hears of the sign-out.
  was_running = timer.state.monitor->running.load() || was_running;
  clear_running_state(timer);
  if (was_running) timer.shell.emit("timer-active", false);
  tray::update_tray_menu(timer.shell, timer.state, false, "");
  return ok_status();
}

void clear_running_state(const TimerContext& timer) {
  timer.state.monitor->running.exchange(false);
  {
    std::lock_guard session(timer.session.mutex);
    timer.session.idle_gap = IdleGap{};
  }
  // An open idle prompt asks about the old account's time, which is no one's to book now.
  timer.shell.hide_window("idle");
}

void stop_before_exit(const TimerContext& timer) {
  bool running = false;
  {
    Result<store::Database> db = open_app_database(timer.state);
    if (db) {
      Result<std::optional<Tracking>> tracking = read_tracking(*db);
      running = tracking && tracking->has_value() && (*tracking)->running();
    }
  }
  if (running || timer.session.stop_unsaved.load()) (void)stop_timer(timer);
}

}  // namespace pellwick::tracker
