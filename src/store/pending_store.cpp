#include "store/pending_store.h"

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/diagnostics.h"
#include "store/sessions_store.h"
#include "store/store_clock.h"
#include "store/users_store.h"

namespace pellwick::store {
namespace {

// The raw value of a column for a diagnostic line, whatever its type ("NULL" for NULL).
std::string column_for_line(const Statement& row, int index) {
  sqlite3_stmt* stmt = row.handle();
  if (sqlite3_column_type(stmt, index) == SQLITE_NULL) return "NULL";
  const unsigned char* text = sqlite3_column_text(stmt, index);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The pending sessions that could be read, and the uuids of the rows that could not: marking
// works by uuid, so a session sharing its uuid with an unreadable row must not be sent either.
struct PendingSessionRows {
  std::vector<SessionRecord> sessions;
  std::set<std::string> unreadable_uuids;
};

// Reads every pending session row; a row that cannot be read is skipped with a line naming
// its id. A failed prepare or step gives no sessions at all.
PendingSessionRows read_pending_sessions(Database& db) {
  auto stmt = db.query("SELECT " + std::string(kSessionColumns) +
                       " FROM sessions WHERE status = 'pending'");
  if (!stmt) return {};
  PendingSessionRows rows;
  Status read = stmt->for_each_row([&](const Statement& row) {
    auto session = read_session(row);
    if (session) {
      rows.sessions.push_back(std::move(*session));
      return;
    }
    diagnostics()->err("DB: Skipping unreadable session " +
                       column_for_line(row, column_index(kSessionColumns, "id")) + ": " +
                       session.error());
    if (auto uuid = row.column_text(column_index(kSessionColumns, "uuid"))) {
      rows.unreadable_uuids.insert(std::move(*uuid));
    }
  });
  if (!read) return {};
  return rows;
}

Result<PendingScreenshot> screenshot_from_row(const Statement& row) {
  auto id = row.column_int64(0);
  if (!id) return std::move(id).take_error();
  auto session_uuid = row.column_text(1);
  if (!session_uuid) return std::move(session_uuid).take_error();
  auto project_id = row.column_text(2);
  if (!project_id) return std::move(project_id).take_error();
  auto timestamp = row.column_int64(3);
  if (!timestamp) return std::move(timestamp).take_error();
  auto image_data = row.column_text(4);
  if (!image_data) return std::move(image_data).take_error();
  return PendingScreenshot{*id, std::move(*session_uuid), std::move(*project_id), *timestamp,
                           std::move(*image_data)};
}

constexpr std::string_view kSelectScreenshots =
    "SELECT id, session_uuid, project_id, timestamp, image_data FROM pending_screenshots";

// The screenshot in the current row, or, when it cannot be read, nothing and a line naming
// its id.
std::optional<PendingScreenshot> readable_screenshot(const Statement& row) {
  auto shot = screenshot_from_row(row);
  if (shot) return std::move(*shot);
  diagnostics()->err("DB: Skipping unreadable screenshot " + column_for_line(row, 0) + ": " +
                     shot.error());
  return std::nullopt;
}

// Every screenshot row that can be read; one that cannot is skipped with a line naming its
// id. A failed prepare or step gives no screenshots.
std::vector<PendingScreenshot> read_sendable_screenshots(Database& db) {
  auto stmt = db.query(kSelectScreenshots);
  if (!stmt) return {};
  std::vector<PendingScreenshot> shots;
  Status read = stmt->for_each_row([&](const Statement& row) {
    if (auto shot = readable_screenshot(row)) shots.push_back(std::move(*shot));
  });
  if (!read) return {};
  return shots;
}

Result<ActivityLog> log_from_row(const Statement& row) {
  auto timestamp = row.column_int64(2);
  if (!timestamp) return std::move(timestamp).take_error();
  auto app_name = row.column_text(3);
  if (!app_name) return std::move(app_name).take_error();
  auto window_title = row.column_text(4);
  if (!window_title) return std::move(window_title).take_error();
  auto url = row.column_optional_text(5);
  if (!url) return std::move(url).take_error();
  return ActivityLog{*timestamp, std::move(*app_name), std::move(*window_title), std::move(*url)};
}

// The samples of the pending sessions by uuid, and for each uuid whose samples could not all
// be read the first error met.
struct PendingLogs {
  std::map<std::string, std::vector<ActivityLog>> logs;
  std::map<std::string, std::int64_t> last_ids;
  std::map<std::string, std::string> failed;
};

// One pass over the table instead of one query per session: the table has no index, so a
// query per session would scan it once per pending session. A row that cannot be read fails
// its session; a failed pass fails every session.
PendingLogs read_pending_logs(Database& db, const std::vector<SessionRecord>& sessions) {
  std::unordered_map<std::string, std::vector<ActivityLog>> by_uuid;
  for (const SessionRecord& session : sessions) by_uuid.try_emplace(session.uuid);
  PendingLogs result;
  if (by_uuid.empty()) return result;
  auto fail_all = [&](const std::string& error) {
    for (const auto& entry : by_uuid) result.failed.emplace(entry.first, error);
    result.last_ids.clear();
    return std::move(result);
  };

  auto stmt = db.query(
      "SELECT session_uuid, project_id, timestamp, app_name, window_title, url, id FROM "
      "activity_logs");
  if (!stmt) return fail_all(stmt.error());
  Status read = stmt->for_each_row([&](const Statement& row) {
    // Only text can equal a session's uuid; anything else belongs to no session.
    auto uuid = row.column_text(0);
    if (!uuid) return;
    auto entry = by_uuid.find(*uuid);
    if (entry == by_uuid.end() || result.failed.count(*uuid) != 0) return;
    auto log = log_from_row(row);
    auto id = row.column_int64(6);
    if (!log || !id) {
      result.failed.emplace(*uuid, log ? id.error() : log.error());
      return;
    }
    entry->second.push_back(std::move(*log));
    auto [last, fresh] = result.last_ids.try_emplace(*uuid, *id);
    if (!fresh && *id > last->second) last->second = *id;
  });
  if (!read) return fail_all(read.error());

  for (auto& [uuid, list] : by_uuid) {
    if (result.failed.count(uuid) == 0) {
      result.logs.emplace(uuid, std::move(list));
    } else {
      result.last_ids.erase(uuid);
    }
  }
  return result;
}

}  // namespace

Status insert_activity_log(Database& db, std::string_view session_uuid, std::string_view project_id,
                           std::string_view app_name, std::string_view window_title,
                           const std::optional<std::string>& url, platform::Clock& clock) {
  const std::int64_t now = store_now_ms(clock);
  auto r = db.execute(
      "INSERT INTO activity_logs (session_uuid, project_id, timestamp, app_name, window_title, "
      "url) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {session_uuid, project_id, now, app_name, window_title, url});
  if (!r) return std::move(r).take_error();
  return ok_status();
}

Status add_pending_screenshot(Database& db, std::string_view session_uuid,
                              std::string_view project_id, std::string_view image_data,
                              platform::Clock& clock) {
  const std::int64_t now = store_now_ms(clock);
  auto r = db.execute(
      "INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, image_data) VALUES "
      "(?1, ?2, ?3, ?4)",
      {session_uuid, project_id, now, image_data});
  if (!r) return std::move(r).take_error();
  return ok_status();
}

Result<std::vector<PendingScreenshot>> get_pending_screenshots(Database& db) {
  auto stmt = db.query(kSelectScreenshots);
  if (!stmt) return std::move(stmt).take_error();
  return stmt->collect(screenshot_from_row);
}

namespace {

// Work recorded under another account waits, untouched, until that account signs in again:
// sending it with this account's token would book it into the wrong account. Work from before
// owners were recorded has none and goes with the signed-in account. When the owners cannot be
// read, nothing is given. Without a user nothing is sent anyway, so nothing is left out.
void drop_work_of_other_accounts(Database& db, PendingUploads& uploads) {
  if (!uploads.user) return;
  // Only the owners of the collected work are read, each by its key: session_owners holds a row
  // for every session ever recorded, most of them long sent.
  std::unordered_set<std::string> collected;
  for (const SessionRecord& s : uploads.sessions) collected.insert(s.uuid);
  for (const PendingScreenshot& s : uploads.screenshots) collected.insert(s.session_uuid);
  for (const auto& entry : uploads.activity_logs) collected.insert(entry.first);
  for (const auto& entry : uploads.last_sample_ids) collected.insert(entry.first);
  std::unordered_set<std::string> foreign;
  auto stmt =
      db.prepare("SELECT 1 FROM session_owners WHERE session_uuid = ?1 AND user_uuid IS NOT ?2");
  bool readable = stmt.ok();
  for (auto it = collected.begin(); readable && it != collected.end(); ++it) {
    stmt->reset();
    readable = stmt->bind_all({*it, uploads.user->uuid}).ok();
    if (!readable) break;
    Result<bool> row = stmt->step();
    readable = row.ok();
    if (readable && *row) foreign.insert(*it);
  }
  if (!readable) {
    uploads.sessions.clear();
    uploads.screenshots.clear();
    uploads.activity_logs.clear();
    uploads.last_sample_ids.clear();
    return;
  }
  auto other = [&](const std::string& uuid) { return foreign.count(uuid) != 0; };
  std::erase_if(uploads.sessions, [&](const SessionRecord& s) { return other(s.uuid); });
  std::erase_if(uploads.screenshots,
                [&](const PendingScreenshot& s) { return other(s.session_uuid); });
  std::erase_if(uploads.activity_logs, [&](const auto& entry) { return other(entry.first); });
  std::erase_if(uploads.last_sample_ids, [&](const auto& entry) { return other(entry.first); });
}

}  // namespace

Result<PendingUploads> collect_pending_uploads(const std::filesystem::path& path,
                                               platform::TokenProtector& protector,
                                               bool with_screenshots) {
  auto db = open_database(path);
  if (!db) return make_error(std::string(kFailedToOpenDb));

  PendingUploads uploads;
  if (auto user = get_stored_user(*db, protector)) uploads.user = std::move(*user);
  if (with_screenshots) uploads.screenshots = read_sendable_screenshots(*db);

  PendingSessionRows rows = read_pending_sessions(*db);
  PendingLogs logs = read_pending_logs(*db, rows.sessions);
  // A session whose samples cannot be read stays pending, samples and all, until a run can
  // send them: sending it without them would let the marking delete them unsent.
  for (const auto& [uuid, error] : logs.failed) {
    diagnostics()->err("DB: Keeping session " + uuid +
                       " pending: its activity samples cannot be read: " + error);
  }
  std::erase_if(rows.sessions, [&](const SessionRecord& session) {
    return rows.unreadable_uuids.count(session.uuid) != 0 || logs.failed.count(session.uuid) != 0;
  });
  for (const std::string& uuid : rows.unreadable_uuids) {
    logs.logs.erase(uuid);
    logs.last_ids.erase(uuid);
  }
  uploads.sessions = std::move(rows.sessions);
  uploads.activity_logs = std::move(logs.logs);
  uploads.last_sample_ids = std::move(logs.last_ids);
  drop_work_of_other_accounts(*db, uploads);
  return uploads;
}

namespace {

constexpr std::string_view kNotOfAnotherAccount =
    "NOT EXISTS (SELECT 1 FROM session_owners o WHERE o.session_uuid = "
    "pending_screenshots.session_uuid AND o.user_uuid IS NOT ?1)";

}  // namespace

Result<ScreenshotBatch> read_screenshot_batch(const std::filesystem::path& path,
                                              std::string_view user_uuid, std::int64_t after_id,
                                              std::size_t limit) {
  auto db = open_database(path);
  if (!db) return std::move(db).take_error();
  auto stmt = db->query(std::string(kSelectScreenshots) + " WHERE id > ?2 AND " +
                            std::string(kNotOfAnotherAccount) + " ORDER BY id LIMIT ?3",
                        {user_uuid, after_id, static_cast<std::int64_t>(limit)});
  if (!stmt) return std::move(stmt).take_error();
  ScreenshotBatch batch;
  batch.last_id = after_id;
  std::size_t rows = 0;
  Status read = stmt->for_each_row([&](const Statement& row) {
    ++rows;
    if (auto id = row.column_int64(0)) batch.last_id = *id;
    if (auto shot = readable_screenshot(row)) batch.screenshots.push_back(std::move(*shot));
  });
  if (!read) return std::move(read).take_error();
  batch.end = rows < limit;
  return batch;
}

Result<std::int64_t> count_screenshots_of(const std::filesystem::path& path,
                                          std::string_view user_uuid) {
  auto db = open_database(path);
  if (!db) return std::move(db).take_error();
  auto stmt = db->query(
      "SELECT count(*) FROM pending_screenshots WHERE " + std::string(kNotOfAnotherAccount),
      {user_uuid});
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  return stmt->column_int64(0);
}

}  // namespace pellwick::store
