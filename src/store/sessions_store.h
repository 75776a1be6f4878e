#pragma once
// Work sessions: start, stop, heartbeat, today's total, the idle choice and the start-up close
// of stale sessions. Operations taking a Database hand every error to the caller. "Now" comes
// from the Clock passed in, read once per operation. Any thread, each on its own connection.
//
// Standard-output lines (each written whole, then flushed):
//   "DB: Starting session for project <project id>, uuid <uuid>"
//   "DB: Stopping session for project <project id>" / "DB: Stopped <n> sessions"
//   "DB: Stopping all active sessions" / "DB: Stopped <n> sessions totally"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "platform/clock.h"
#include "records/types.h"
#include "store/database.h"

namespace pellwick::store {

// A condition on `sessions` rows: the session belongs to no other account than the signed-in
// one (sessions from before owners were recorded have none and count for whoever is signed
// in). Work kept for another account counts in none of this account's figures.
inline constexpr std::string_view kOwnedBySignedInUser =
    "NOT EXISTS (SELECT 1 FROM session_owners o WHERE o.session_uuid = sessions.uuid "
    "AND o.user_uuid IS NOT (SELECT uuid FROM users LIMIT 1))";

// The columns of a whole session. Every SELECT of whole sessions lists exactly these, and
// read_session finds each column by its place in this list, so the list is the one place to
// change.
inline constexpr std::string_view kSessionColumns =
    "id, uuid, project_id, start_time, end_time, is_active, idle_seconds, deducted_seconds, "
    "status, keyboard_events, mouse_events";

// The session in the current row of a SELECT of kSessionColumns, every column read strictly;
// the first column that cannot be read is the error.
Result<SessionRecord> read_session(const Statement& row);

// Inserts a new active "pending" session for `project_id` with a new v4 uuid and start_time
// now (end_time NULL). Does not look for an existing active session. Writes the Starting line
// before the insert.
Status start_project_session(Database& db, std::string_view project_id, platform::Clock& clock);

// Closes every active session of the project (is_active 0, end_time now). Writes the Stopping
// line before and, on success only, "DB: Stopped <n> sessions" (n may be 0).
Status stop_project_session(Database& db, std::string_view project_id, platform::Clock& clock);

// Stopping the timer: closes every active session whatever its project (end_time now), so that
// no session stays open without a heartbeat. Writes the same two lines as stop_project_session;
// `project_in_line` (the current project) is only the name those lines give.
Status close_all_active_sessions(Database& db, platform::Clock& clock,
                                 std::string_view project_in_line);

// The running session's turn to the next one, for the ten-minute roll-over and the split at
// local midnight: in one transaction, closes every active session of the project at `at_ms`
// and inserts the next active "pending" session (new v4 uuid) starting at `at_ms`, so that no
// instant belongs to both or to neither. On any error nothing has changed and the caller may
// try again. The Stopping, Stopped and Starting lines are written after the commit, so a
// roll-over retried while the store refuses writes writes none of them.
Status roll_over_project_session(Database& db, std::string_view project_id, std::int64_t at_ms);

// The project's active session (the first the engine returns when there are several), absent
// when none.
Result<std::optional<SessionRecord>> get_active_session(Database& db, std::string_view project_id);

// Sets end_time = now and both counters on the row `session_id`, active or not; an unknown id
// changes nothing and succeeds.
Status update_session_heartbeat(Database& db, std::int64_t session_id, std::int64_t keyboard_events,
                                std::int64_t mouse_events, platform::Clock& clock);

// Today's total in whole seconds for the project: the signed-in account's sessions
// (kOwnedBySignedInUser) that started at or after the start of the local day (local_day_start_ms),
// each counting its length in milliseconds (active: up to now; closed: up to end_time; 0 when
// not positive) minus deducted_seconds, never below 0; the shares are summed in milliseconds
// and the sum is rounded down to whole seconds once. A failed row read is the error.
Result<std::int64_t> get_today_total(Database& db, std::string_view project_id,
                                     platform::Clock& clock);

// Closes every active session at its last heartbeat (end_time; start_time when it has none),
// so that time after the last recorded second is never booked. Gives the number closed.
Result<std::int64_t> close_active_at_last_heartbeat(Database& db);

// Start-up: closes every session an earlier run left active, at its last heartbeat. Writes the
// Stopping-all line and, on success, the Stopped-totally line. Every failure is dropped (an
// open failure writes nothing).
void close_stale_sessions(const std::filesystem::path& path);

}  // namespace pellwick::store
