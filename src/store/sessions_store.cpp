#include "store/sessions_store.h"

#include <cstdint>
#include <limits>
#include <string>

#include "common/diagnostics.h"
#include "store/store_clock.h"

namespace pellwick::store {
namespace {

constexpr std::int64_t kMaxTotal = std::numeric_limits<std::int64_t>::max();

// Wide enough for any sum of differences of 64-bit times.
__extension__ typedef __int128 WideMs;

// The place of `name` in kSessionColumns.
consteval int session_column(std::string_view name) { return column_index(kSessionColumns, name); }

}  // namespace

Result<SessionRecord> read_session(const Statement& row) {
  auto id = row.column_int64(session_column("id"));
  if (!id) return std::move(id).take_error();
  auto uuid = row.column_text(session_column("uuid"));
  if (!uuid) return std::move(uuid).take_error();
  auto project_id = row.column_text(session_column("project_id"));
  if (!project_id) return std::move(project_id).take_error();
  auto start_time = row.column_int64(session_column("start_time"));
  if (!start_time) return std::move(start_time).take_error();
  auto end_time = row.column_optional_int64(session_column("end_time"));
  if (!end_time) return std::move(end_time).take_error();
  auto is_active = row.column_flag(session_column("is_active"));
  if (!is_active) return std::move(is_active).take_error();
  auto idle_seconds = row.column_int64(session_column("idle_seconds"));
  if (!idle_seconds) return std::move(idle_seconds).take_error();
  auto deducted_seconds = row.column_int64(session_column("deducted_seconds"));
  if (!deducted_seconds) return std::move(deducted_seconds).take_error();
  auto status = row.column_text(session_column("status"));
  if (!status) return std::move(status).take_error();
  auto keyboard_events = row.column_int64(session_column("keyboard_events"));
  if (!keyboard_events) return std::move(keyboard_events).take_error();
  auto mouse_events = row.column_int64(session_column("mouse_events"));
  if (!mouse_events) return std::move(mouse_events).take_error();
  SessionRecord s;
  s.id = *id;
  s.uuid = std::move(*uuid);
  s.project_id = std::move(*project_id);
  s.start_time = *start_time;
  s.end_time = *end_time;
  s.is_active = *is_active;
  s.idle_seconds = *idle_seconds;
  s.deducted_seconds = *deducted_seconds;
  s.status = std::move(*status);
  s.keyboard_events = *keyboard_events;
  s.mouse_events = *mouse_events;
  return s;
}

Status start_project_session(Database& db, std::string_view project_id, platform::Clock& clock) {
  const std::int64_t now = store_now_ms(clock);
  auto uuid = new_session_uuid();
  if (!uuid) return std::move(uuid).take_error();
  diagnostics()->out("DB: Starting session for project " + std::string(project_id) + ", uuid " +
                     *uuid);
  auto r = db.execute(
      "INSERT INTO sessions (uuid, project_id, start_time, is_active, idle_seconds, "
      "deducted_seconds, status, keyboard_events, mouse_events) VALUES (?1, ?2, ?3, 1, 0, 0, "
      "'pending', 0, 0)",
      {*uuid, project_id, now});
  if (!r) return std::move(r).take_error();
  return ok_status();
}

Status stop_project_session(Database& db, std::string_view project_id, platform::Clock& clock) {
  const std::int64_t now = store_now_ms(clock);
  diagnostics()->out("DB: Stopping session for project " + std::string(project_id));
  auto changed = db.execute(
      "UPDATE sessions SET is_active = 0, end_time = ?1 WHERE project_id = ?2 AND is_active = 1",
      {now, project_id});
  if (!changed) return std::move(changed).take_error();
  diagnostics()->out("DB: Stopped " + std::to_string(*changed) + " sessions");
  return ok_status();
}

Status roll_over_project_session(Database& db, std::string_view project_id, std::int64_t at_ms) {
  auto uuid = new_session_uuid();
  if (!uuid) return std::move(uuid).take_error();
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::move(transaction).take_error();
  auto closed = db.execute(
      "UPDATE sessions SET is_active = 0, end_time = ?1 WHERE project_id = ?2 AND is_active = 1",
      {at_ms, project_id});
  if (!closed) return std::move(closed).take_error();
  auto opened = db.execute(
      "INSERT INTO sessions (uuid, project_id, start_time, is_active, idle_seconds, "
      "deducted_seconds, status, keyboard_events, mouse_events) VALUES (?1, ?2, ?3, 1, 0, 0, "
      "'pending', 0, 0)",
      {*uuid, project_id, at_ms});
  if (!opened) return std::move(opened).take_error();
  if (Status committed = transaction->commit(); !committed) return committed;
  diagnostics()->out("DB: Stopping session for project " + std::string(project_id));
  diagnostics()->out("DB: Stopped " + std::to_string(*closed) + " sessions");
  diagnostics()->out("DB: Starting session for project " + std::string(project_id) + ", uuid " +
                     *uuid);
  return ok_status();
}

Status close_all_active_sessions(Database& db, platform::Clock& clock,
                                 std::string_view project_in_line) {
  const std::int64_t now = store_now_ms(clock);
  diagnostics()->out("DB: Stopping session for project " + std::string(project_in_line));
  auto changed =
      db.execute("UPDATE sessions SET is_active = 0, end_time = ?1 WHERE is_active = 1", {now});
  if (!changed) return std::move(changed).take_error();
  diagnostics()->out("DB: Stopped " + std::to_string(*changed) + " sessions");
  return ok_status();
}

Result<std::optional<SessionRecord>> get_active_session(Database& db, std::string_view project_id) {
  auto stmt = db.query("SELECT " + std::string(kSessionColumns) +
                           " FROM sessions WHERE project_id = ?1 AND is_active = 1 LIMIT 1",
                       {project_id});
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return std::optional<SessionRecord>();
  auto session = read_session(*stmt);
  if (!session) return std::move(session).take_error();
  return std::optional<SessionRecord>(std::move(*session));
}

Status update_session_heartbeat(Database& db, std::int64_t session_id, std::int64_t keyboard_events,
                                std::int64_t mouse_events, platform::Clock& clock) {
  const std::int64_t now = store_now_ms(clock);
  auto r = db.execute(
      "UPDATE sessions SET end_time = ?1, keyboard_events = ?2, mouse_events = ?3 WHERE id = ?4",
      {now, keyboard_events, mouse_events, session_id});
  if (!r) return std::move(r).take_error();
  return ok_status();
}

Result<std::int64_t> get_today_total(Database& db, std::string_view project_id,
                                     platform::Clock& clock) {
  const std::int64_t now = store_now_ms(clock);
  const std::string day_start = std::to_string(local_day_start_ms(now));
  auto stmt = db.query(
      "SELECT start_time, end_time, is_active, deducted_seconds \n"
      "         FROM sessions \n"
      "         WHERE project_id = ?1 AND start_time >= ?2 AND " +
          std::string(kOwnedBySignedInUser),
      {project_id, day_start});
  if (!stmt) return std::move(stmt).take_error();
  // The shares are summed in milliseconds and the sum is rounded down once: dropping each
  // session's fraction of a second would show up to a minute less after a day of ten-minute
  // sessions than the server books. 128 bits hold any sum of 64-bit shares.
  WideMs total_ms = 0;
  Status summed = stmt->for_each_row([&](const Statement& row) -> Status {
    auto start = row.column_int64(0);
    if (!start) return std::move(start).take_error();
    auto end = row.column_optional_int64(1);
    if (!end) return std::move(end).take_error();
    auto active = row.column_flag(2);
    if (!active) return std::move(active).take_error();
    auto deducted = row.column_int64(3);
    if (!deducted) return std::move(deducted).take_error();

    WideMs elapsed_ms = 0;
    if (*active) {
      if (now > *start) elapsed_ms = static_cast<WideMs>(now) - *start;
    } else if (*end && **end > *start) {
      elapsed_ms = static_cast<WideMs>(**end) - *start;
    }
    // A negative deduction (the server's copies are stored as they come) raises the share.
    const WideMs share_ms = elapsed_ms - static_cast<WideMs>(*deducted) * 1000;
    if (share_ms > 0) total_ms += share_ms;
    return ok_status();
  });
  if (!summed) return std::move(summed).take_error();
  const WideMs total = total_ms / 1000;
  return total > kMaxTotal ? kMaxTotal : static_cast<std::int64_t>(total);
}

Result<std::int64_t> close_active_at_last_heartbeat(Database& db) {
  return db.execute(
      "UPDATE sessions SET is_active = 0, end_time = COALESCE(end_time, start_time) "
      "WHERE is_active = 1");
}

void close_stale_sessions(const std::filesystem::path& path) {
  auto db = open_database(path);
  if (!db) return;
  diagnostics()->out("DB: Stopping all active sessions");
  auto changed = close_active_at_last_heartbeat(*db);
  if (!changed) return;
  diagnostics()->out("DB: Stopped " + std::to_string(*changed) + " sessions totally");
}

}  // namespace pellwick::store
