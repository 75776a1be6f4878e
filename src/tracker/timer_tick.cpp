#include "tracker/timer_tick.h"

#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread_start.h"
#include "store/sessions_store.h"
#include "tracker/timer_control.h"
#include "tracker/timer_text.h"
#include "tracker/tracking.h"
#include "tracker/tray_image.h"

namespace pellwick::tracker {
namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t counter(const std::atomic<std::uint64_t>& c) {
  const std::uint64_t v = c.load();
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(v);
}

std::string total_text(store::Database& db, const std::string& project, platform::Clock& clock) {
  Result<std::int64_t> total = store::get_today_total(db, project, clock);
  return total ? format_hms(static_cast<std::uint64_t>(std::max<std::int64_t>(0, *total)))
               : std::string(kNoProjectText);
}

// The first phase; the caller holds the session lock.
void first_phase(App& app, store::Database& db, TickResult& out) {
  // A stop that could not be written keeps its session active in the store; it must not grow,
  // so nothing is heartbeaten until the stop is saved.
  const bool stop_saved = save_unsaved_stop(app, db);
  Result<std::optional<Tracking>> tracking = read_tracking(db);
  if (!tracking || !tracking->has_value()) return;
  if (!(*tracking)->project_id) {
    out.text = kNoProjectText;
    return;
  }
  const std::string& project = *(*tracking)->project_id;
  if (!stop_saved || !(*tracking)->running()) {
    out.text = total_text(db, project, app.clock);
    return;
  }
  const SessionRecord& session = *(*tracking)->active;
  if (saturating_sub(app.clock.now_ms(), session.start_time) > kRollOverAfterMs) {
    out.rolled_over = true;
    (void)store::stop_project_session(db, project, app.clock);
    (void)store::start_project_session(db, project, app.clock);
    app.state.monitor->keyboard_count.store(0);
    app.state.monitor->input_count.store(0);
    Result<std::optional<SessionRecord>> next = store::get_active_session(db, project);
    if (next && next->has_value()) out.heartbeat_session = (*next)->id;
  } else {
    out.heartbeat_session = session.id;
  }
  out.text = total_text(db, project, app.clock);
}

void heartbeat(App& app, store::Database& db, std::int64_t session_id) {
  const MonitorFlags& flags = *app.state.monitor;
  app.heartbeat_outage.report(store::update_session_heartbeat(
      db, session_id, counter(flags.keyboard_count), counter(flags.input_count), app.clock));
}

}  // namespace

TickResult timer_tick(App& app, TickState& state) {
  TickResult out;
  out.text = kNoUserText;
  {
    std::lock_guard session_lock(app.session_mutex);
    Result<store::Database*> db = state.db.get(app);
    if (db) {
      first_phase(app, **db, out);
      if (out.heartbeat_session) heartbeat(app, **db, *out.heartbeat_session);
    } else if (app.state.monitor->running.load()) {
      app.heartbeat_outage.failed(db.error());
    }
  }
  if (out.text != state.tray_text) {
    app.shell.set_tray_image(generate_tray_icon(out.text));
    app.shell.set_tray_text(out.text);
    state.tray_text = out.text;
    out.tray_updated = true;
  }
  app.shell.emit("time-update", boost::json::value(out.text));
  return out;
}

Status start_timer_thread(App& app) {
  return start_thread([&app] {
    TickState state;
    for (;;) {
      app.clock.sleep_ms(kTickPauseMs);
      (void)timer_tick(app, state);
    }
  });
}

}  // namespace pellwick::tracker
