#include "tracker/timer_tick.h"

#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "store/sessions_store.h"
#include "store/store_clock.h"
#include "tracker/timer_control.h"
#include "tracker/timer_text.h"
#include "tracker/tracking.h"
#include "tray/tray_time.h"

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

// The heartbeat, durable once this returns true: with `batch` open it is committed with the
// rest of the tick's statements.
bool heartbeat(const MonitorFlags& flags, platform::Clock& clock, OutageLine& outage,
               store::Database& db, std::int64_t session_id,
               std::optional<store::Transaction>& batch) {
  Status written = store::update_session_heartbeat(db, session_id, counter(flags.keyboard_count),
                                                   counter(flags.input_count), clock);
  if (written && batch) written = batch->commit();
  batch.reset();
  outage.report(written);
  return written.ok();
}

// When the running session that began at `start` turns into the next one in this tick: at the
// first local midnight after its start once one has passed, so that every day holds exactly
// its own time; otherwise at `now` once it has run for more than ten minutes. Midnights are
// looked for only within the last two days (a day lasts 22 to 26 hours): a start further back
// (an imported row, a clock set far back and forth) turns at `now`.
std::optional<std::int64_t> roll_over_at(std::int64_t start, std::int64_t now) {
  constexpr std::int64_t kMidnightSearchMs = 49 * 3'600'000LL;
  const std::int64_t ran = saturating_sub(now, start);
  if (ran > 0 && ran <= kMidnightSearchMs) {
    std::int64_t midnight = store::local_day_start_ms(now);
    if (start < midnight) {
      for (std::int64_t before = store::local_day_start_ms(midnight - 1); before > start;
           before = store::local_day_start_ms(midnight - 1)) {
        midnight = before;
      }
      return midnight;
    }
  }
  if (ran > kRollOverAfterMs) return now;
  return std::nullopt;
}

// Today's total as the timer text; `fallback` when it cannot be read.
std::string total_text(store::Database& db, const std::string& project, platform::Clock& clock,
                       std::string_view fallback, bool& failed) {
  Result<std::int64_t> total = store::get_today_total(db, project, clock);
  if (!total) {
    failed = true;
    return std::string(fallback);
  }
  return format_hms(static_cast<std::uint64_t>(std::max<std::int64_t>(0, *total)));
}

// The tick's database work: a stop still waiting to be saved, the roll-over, today's total and
// the heartbeat; the caller holds the session lock. True when a statement failed, so that the
// caller drops the connection.
bool tick_database_work(const TickContext& tick, store::Database& db, TickResult& out) {
  bool failed = false;
  // A stop that could not be written keeps its session active in the store; it must not grow,
  // so nothing is heartbeaten until the stop is saved.
  const bool stop_saved = save_unsaved_stop(tick.session, db);
  if (!stop_saved) failed = true;
  // The tick's statements are one transaction: one lock of the file a second, not one per
  // statement. While the timer runs it holds the reads and the heartbeat, which is durable at
  // its commit as it was at its own; like every write transaction of the store it takes the
  // write lock first, so that it waits for another writer rather than failing, and when it
  // cannot, the heartbeat has failed for this tick and the text is read without it. At rest
  // the tick only reads: a read transaction, which no writer waits for (when it cannot begin,
  // each read runs on its own, as a lone statement).
  std::optional<store::Transaction> batch;
  bool batch_writes = false;
  bool heartbeat_locked_out = false;
  if (stop_saved && tick.state.monitor->running.load()) {
    Result<store::Transaction> begun = store::Transaction::begin(db);
    if (begun) {
      batch.emplace(std::move(*begun));
      batch_writes = true;
    } else {
      tick.heartbeat.failed(begun.error());
      heartbeat_locked_out = true;
      failed = true;
    }
  } else if (Result<store::Transaction> begun = store::Transaction::begin_read(db)) {
    batch.emplace(std::move(*begun));
  }
  Result<std::optional<Tracking>> tracking = read_tracking(db);
  if (!tracking) return true;
  if (!tracking->has_value()) return failed;
  if (!(*tracking)->project_id) {
    out.text = kNoProjectText;
    return failed;
  }
  const std::string& project = *(*tracking)->project_id;
  if (!stop_saved || !(*tracking)->running()) {
    out.text = total_text(db, project, tick.clock, kNoProjectText, failed);
    return failed;
  }
  const SessionRecord& session = *(*tracking)->active;
  // A session the store runs while the timer's flag is not set yet (a start in progress) is
  // written all the same; a read transaction cannot take the write lock without the risk of
  // failing at once, so it ends here and the writes below are statements of their own.
  if (batch && !batch_writes) {
    (void)batch->commit();
    batch.reset();
  }
  std::optional<std::int64_t> target = session.id;
  if (std::optional<std::int64_t> at = roll_over_at(session.start_time, tick.clock.now_ms())) {
    // A transaction of its own, so the tick's ends first (it has only read so far) and the
    // heartbeat after the roll-over is a statement of its own. When the roll-over fails the
    // session simply runs on, heartbeaten as before, and the next tick tries again from where
    // it stands then, so no second is lost.
    if (batch) (void)batch->commit();
    batch.reset();
    Status rolled = store::roll_over_project_session(db, project, *at);
    tick.roll_over.report(rolled);
    if (rolled) {
      out.rolled_over = true;
      tick.state.monitor->keyboard_count.store(0);
      tick.state.monitor->input_count.store(0);
      Result<std::optional<SessionRecord>> next = store::get_active_session(db, project);
      target.reset();
      if (next && next->has_value()) target = (*next)->id;
      if (!next) failed = true;
    } else {
      failed = true;
    }
  }
  out.text = total_text(db, project, tick.clock, kNoUserText, failed);
  if (target && !heartbeat_locked_out) {
    out.heartbeat_session = target;
    if (!heartbeat(*tick.state.monitor, tick.clock, tick.heartbeat, db, *target, batch)) {
      failed = true;
    }
  }
  return failed;
}

}  // namespace

TickResult timer_tick(const TickContext& tick, TickState& state) {
  TickResult out;
  out.text = kNoUserText;
  {
    std::lock_guard session_lock(tick.session.mutex);
    Result<store::Database*> db = state.db.get(tick.state);
    if (db) {
      // After a failed statement the next tick opens the file again: a database that was
      // replaced or deleted under the kept connection is then seen.
      if (tick_database_work(tick, **db, out)) state.db.drop();
    } else if (tick.state.monitor->running.load()) {
      tick.heartbeat.failed(db.error());
    }
  }
  out.tray_updated = tray::show_time_in_tray(tick.shell, state.tray, out.text);
  tick.shell.emit("time-update", boost::json::value(out.text));
  return out;
}

Status start_timer_thread(WorkOwner& work, const TickContext& tick) {
  return work.start_thread("timer tick", [tick, &work] {
    TickState state;
    while (!work.stopping()) {
      tick.clock.sleep_ms(kTickPauseMs);
      if (work.stopping()) return;
      (void)timer_tick(tick, state);
    }
  });
}

}  // namespace pellwick::tracker
