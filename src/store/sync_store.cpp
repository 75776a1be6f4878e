#include "store/sync_store.h"

#include <cctype>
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

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
      return false;
    }
  }
  return true;
}

// The signed-in account is `owner`. Part of every write of the merge, so that each write is
// checked at the moment it happens.
constexpr std::string_view kOwnerSignedIn = "(SELECT uuid FROM users LIMIT 1) IS ?";

enum class Insert { kInserted, kAccountChanged, kFailed };

// The row, its owner and its mark as imported, together or not at all.
Insert insert_imported(Database& db, const SyncSession& server, std::string_view owner) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return Insert::kFailed;
  auto inserted = db.execute(
      "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, "
      "idle_seconds, deducted_seconds, status, keyboard_events, mouse_events) \n"
      "         SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, 'done', 0, 0 WHERE " +
          std::string(kOwnerSignedIn) + "8",
      {server.uuid, server.project_id, server.start_time, server.end_time, server.is_active,
       server.idle_seconds, server.deducted_seconds, owner});
  if (!inserted) return Insert::kFailed;
  if (*inserted == 0) return Insert::kAccountChanged;
  if (!db.execute("INSERT OR REPLACE INTO session_owners (session_uuid, user_uuid) "
                  "VALUES (?1, ?2)",
                  {server.uuid, owner}) ||
      !db.execute("INSERT OR IGNORE INTO imported_sessions (session_uuid) VALUES (?1)",
                  {server.uuid})) {
    return Insert::kFailed;
  }
  return transaction->commit() ? Insert::kInserted : Insert::kFailed;
}

}  // namespace

std::optional<std::string> implausible_server_session(const SyncSession& session) {
  if (!is_uuid(session.uuid)) return "not a UUID";
  if (session.project_id.empty()) return "no project";
  if (session.end_time && *session.end_time < session.start_time) {
    return "it ends before it starts";
  }
  if (session.idle_seconds < 0 || session.deducted_seconds < 0) {
    return "negative idle or deducted seconds";
  }
  return std::nullopt;
}

MergeOutcome import_server_sessions(const std::filesystem::path& path,
                                    const std::vector<SyncSession>& sessions,
                                    std::string_view owner, platform::Clock& clock) {
  auto db = open_database(path);
  if (!db) return MergeOutcome::kNotOpened;
  auto account_changed = [&] {
    diagnostics()->out("DB: Not merging today's sessions: " + std::string(owner) +
                       " is no longer the signed-in account");
    return MergeOutcome::kAccountChanged;
  };
  {
    // The statement goes before any write: while it is alive the connection keeps its read
    // lock, and a write transaction on top of it cannot wait for another writer.
    auto signed_in = db->query("SELECT " + std::string(kOwnerSignedIn) + "1", {owner});
    if (signed_in) {
      auto row = signed_in->step();
      auto same = row && *row ? signed_in->column_flag(0) : Result<bool>(false);
      if (row && (!same || !*same)) return account_changed();
    }
  }
  // Marks of imported rows that are gone (a sign-out deletes delivered sessions).
  (void)db->execute(
      "DELETE FROM imported_sessions WHERE session_uuid NOT IN (SELECT uuid FROM sessions)");
  const std::int64_t now = store_now_ms(clock);
  for (const SyncSession& server : sessions) {
    if (std::optional<std::string> why = implausible_server_session(server)) {
      diagnostics()->err("DB: Skipping server session " + server.uuid + ": " + *why);
      continue;
    }
    bool failed = false;
    const std::optional<SessionRecord> local = find_by_uuid(*db, server.uuid, failed);
    if (failed) continue;
    if (!local) {
      diagnostics()->out("DB: Importing session " + server.uuid);
      if (insert_imported(*db, server, owner) == Insert::kAccountChanged) {
        return account_changed();
      }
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
    auto updated = db->execute(
        "UPDATE sessions \n"
        "         SET start_time = ?1, end_time = ?2, is_active = ?3, idle_seconds = ?4, "
        "deducted_seconds = ?5, status = 'done'\n"
        "         WHERE uuid = ?6 AND status IS NOT 'pending' AND " +
            std::string(kOwnerSignedIn) + "7",
        {server.start_time, server.end_time, server.is_active, server.idle_seconds,
         server.deducted_seconds, server.uuid, owner});
    auto times = db->execute(
        "UPDATE sessions SET start_time = ?1, end_time = ?2 WHERE uuid = ?3 AND status = "
        "'pending' AND " +
            std::string(kOwnerSignedIn) + "4",
        {server.start_time, server.end_time, server.uuid, owner});
    // A row is there, so no change at all means the account changed meanwhile.
    if (updated && times && *updated + *times == 0) return account_changed();
  }
  return MergeOutcome::kMerged;
}

Status mark_uploaded(const std::filesystem::path& path,
                     const std::vector<SyncedSession>& synced_sessions,
                     const std::vector<std::int64_t>& uploaded_screenshot_ids) {
  auto db = open_database(path);
  if (!db) return std::move(db).take_error();
  // Uploaded screenshots are overwritten with zeros as they are deleted, whatever the engine's
  // built-in default, so that no picture of the screen stays readable in free pages of the
  // file. This connection only.
  if (!uploaded_screenshot_ids.empty()) (void)db->execute("PRAGMA secure_delete = ON");
  auto transaction = Transaction::begin(*db);
  if (!transaction) return std::move(transaction).take_error();
  Status first = ok_status();
  auto note = [&](const auto& result) {
    if (!result && first) first = make_error(result.error());
  };
  for (const SyncedSession& session : synced_sessions) {
    // The open session is sent again by every run until it is closed.
    if (session.is_active) continue;
    // A sample stored after the run read the samples keeps the session pending, so that the
    // next run sends it (the server keeps each sample once).
    auto marked = db->execute(
        "UPDATE sessions SET status = 'done' WHERE uuid = ?1 AND end_time IS ?2 "
        "AND idle_seconds = ?3 AND deducted_seconds = ?4 AND NOT EXISTS (SELECT 1 FROM "
        "activity_logs WHERE session_uuid = ?1 AND id > ifnull(?5, 0))",
        {session.uuid, session.end_time, session.idle_seconds, session.deducted_seconds,
         session.last_sample_id});
    note(marked);
    if (!marked || *marked == 0) continue;
    note(db->execute("DELETE FROM activity_logs WHERE session_uuid = ?1 AND id <= ?2",
                     {session.uuid, session.last_sample_id}));
  }
  for (const std::int64_t id : uploaded_screenshot_ids) {
    note(db->execute("DELETE FROM pending_screenshots WHERE id = ?1", {id}));
  }
  Status committed = transaction->commit();
  if (!committed) return committed;
  return first;
}

}  // namespace pellwick::store
