#include "store/sync_store.h"

#include <limits>
#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "store/database.h"
#include "store/sessions_store.h"
#include "store/store_clock.h"

namespace pellwick::store {
namespace {

// end - start, clamped to the int64 range instead of wrapping.
std::int64_t saturating_length(std::int64_t start, std::int64_t end) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(end, start, &out)) {
    return end > start ? std::numeric_limits<std::int64_t>::max()
                       : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::optional<SessionRecord> find_by_uuid(Database& db, const std::string& uuid, bool& failed) {
  failed = true;
  auto stmt =
      db.query("SELECT " + std::string(kSessionColumns) + " FROM sessions WHERE uuid = ?1", {uuid});
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row) return std::nullopt;
  failed = false;
  if (!*row) return std::nullopt;
  auto session = read_session(*stmt);
  if (!session) {
    failed = true;
    return std::nullopt;
  }
  return std::move(*session);
}

}  // namespace

void import_server_sessions(const std::filesystem::path& path,
                            const std::vector<SyncSession>& sessions, platform::Clock& clock) {
  auto db = open_database(path);
  if (!db) return;
  const std::int64_t now = store_now_ms(clock);
  for (const SyncSession& server : sessions) {
    bool failed = false;
    const std::optional<SessionRecord> local = find_by_uuid(*db, server.uuid, failed);
    if (failed) continue;
    if (!local) {
      diagnostics()->out("DB: Importing session " + server.uuid);
      (void)db->execute(
          "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, "
          "idle_seconds, deducted_seconds, status, keyboard_events, mouse_events) \n"
          "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'done', 0, 0)",
          {server.uuid, server.project_id, server.start_time, server.end_time, server.is_active,
           server.idle_seconds, server.deducted_seconds});
      continue;
    }
    const std::int64_t local_end = local->end_time ? *local->end_time : now;
    const std::int64_t local_length = saturating_length(local->start_time, local_end);
    const std::int64_t server_length =
        server.end_time ? saturating_length(server.start_time, *server.end_time) : 0;
    if (server_length <= local_length) continue;
    diagnostics()->out("DB: Updating imported session " + server.uuid);
    // A delivered row takes the server's copy whole. A row still pending has counters, idle
    // time and samples the server has not seen yet: it takes only the longer times and stays
    // pending, so the next upload still sends it.
    (void)db->execute(
        "UPDATE sessions \n"
        "         SET start_time = ?1, end_time = ?2, is_active = ?3, idle_seconds = ?4, "
        "deducted_seconds = ?5, status = 'done'\n"
        "         WHERE uuid = ?6 AND status IS NOT 'pending'",
        {server.start_time, server.end_time, server.is_active, server.idle_seconds,
         server.deducted_seconds, server.uuid});
    (void)db->execute(
        "UPDATE sessions SET start_time = ?1, end_time = ?2 WHERE uuid = ?3 AND status = "
        "'pending'",
        {server.start_time, server.end_time, server.uuid});
  }
}

void mark_uploaded(const std::filesystem::path& path,
                   const std::vector<SyncedSession>& synced_sessions,
                   const std::vector<std::int64_t>& uploaded_screenshot_ids) {
  auto db = open_database(path);
  if (!db) return;
  // Uploaded screenshots are overwritten with zeros as they are deleted, whatever the engine's
  // built-in default, so that no picture of the screen stays readable in free pages of the
  // file. This connection only.
  if (!uploaded_screenshot_ids.empty()) (void)db->execute("PRAGMA secure_delete = ON");
  auto transaction = Transaction::begin(*db);
  if (!transaction) return;
  for (const SyncedSession& session : synced_sessions) {
    // The open session is sent again by every run until it is closed.
    if (session.is_active) continue;
    auto marked = db->execute(
        "UPDATE sessions SET status = 'done' WHERE uuid = ?1 AND end_time IS ?2 "
        "AND idle_seconds = ?3 AND deducted_seconds = ?4",
        {session.uuid, session.end_time, session.idle_seconds, session.deducted_seconds});
    if (!marked || *marked == 0) continue;
    (void)db->execute("DELETE FROM activity_logs WHERE session_uuid = ?1", {session.uuid});
  }
  for (const std::int64_t id : uploaded_screenshot_ids) {
    (void)db->execute("DELETE FROM pending_screenshots WHERE id = ?1", {id});
  }
  (void)transaction->commit();
}

}  // namespace pellwick::store
