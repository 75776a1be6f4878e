#include "store/pending_store.h"

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "store/sessions_store.h"
#include "store/store_clock.h"
#include "store/users_store.h"

namespace pellwick::store {
namespace {

Result<std::vector<SessionRecord>> read_pending_sessions(Database& db) {
  auto stmt = db.query(
      "SELECT id, uuid, project_id, start_time, end_time, is_active, idle_seconds, "
      "deducted_seconds, status, keyboard_events, mouse_events \n"
      "         FROM sessions\n"
      "         WHERE status = 'pending'");
  if (!stmt) return std::move(stmt).take_error();
  std::vector<SessionRecord> sessions;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    auto session = session_from_row(*stmt);
    if (!session) return std::move(session).take_error();
    sessions.push_back(std::move(*session));
  }
  return sessions;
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

// The samples of every pending session by uuid, in table order. One pass over the table
// instead of one query per session: the table has no index, so a query per session would scan
// it once per pending session. A row that cannot be read leaves its session without an entry;
// a failed pass leaves every session without one.
std::map<std::string, std::vector<ActivityLog>> read_pending_logs(
    Database& db, const std::vector<SessionRecord>& sessions) {
  std::unordered_map<std::string, std::vector<ActivityLog>> by_uuid;
  for (const SessionRecord& session : sessions) by_uuid.try_emplace(session.uuid);
  if (by_uuid.empty()) return {};
  std::unordered_set<std::string> failed;

  auto stmt = db.query(
      "SELECT session_uuid, project_id, timestamp, app_name, window_title, url FROM "
      "activity_logs");
  if (!stmt) return {};
  for (;;) {
    auto row = stmt->step();
    if (!row) return {};
    if (!*row) break;
    // Only text can equal a session's uuid; anything else belongs to no session.
    auto uuid = stmt->column_text(0);
    if (!uuid) continue;
    auto entry = by_uuid.find(*uuid);
    if (entry == by_uuid.end() || failed.count(*uuid) != 0) continue;
    auto log = log_from_row(*stmt);
    if (!log) {
      failed.insert(*uuid);
      continue;
    }
    entry->second.push_back(std::move(*log));
  }

  std::map<std::string, std::vector<ActivityLog>> logs;
  for (auto& [uuid, list] : by_uuid) {
    if (failed.count(uuid) == 0) logs.emplace(uuid, std::move(list));
  }
  return logs;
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
  auto stmt = db.query(
      "SELECT id, session_uuid, project_id, timestamp, image_data FROM pending_screenshots");
  if (!stmt) return std::move(stmt).take_error();
  std::vector<PendingScreenshot> shots;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    if (!*row) break;
    auto id = stmt->column_int64(0);
    if (!id) return std::move(id).take_error();
    auto session_uuid = stmt->column_text(1);
    if (!session_uuid) return std::move(session_uuid).take_error();
    auto project_id = stmt->column_text(2);
    if (!project_id) return std::move(project_id).take_error();
    auto timestamp = stmt->column_int64(3);
    if (!timestamp) return std::move(timestamp).take_error();
    auto image_data = stmt->column_text(4);
    if (!image_data) return std::move(image_data).take_error();
    shots.push_back(PendingScreenshot{*id, std::move(*session_uuid), std::move(*project_id),
                                      *timestamp, std::move(*image_data)});
  }
  return shots;
}

Result<PendingUploads> collect_pending_uploads(const std::filesystem::path& path,
                                               platform::TokenProtector& protector) {
  auto db = open_database(path);
  if (!db) return make_error(std::string(kFailedToOpenDb));

  PendingUploads uploads;
  if (auto user = get_stored_user(*db, protector)) uploads.user = std::move(*user);
  if (auto shots = get_pending_screenshots(*db)) uploads.screenshots = std::move(*shots);
  if (auto sessions = read_pending_sessions(*db)) uploads.sessions = std::move(*sessions);

  uploads.activity_logs = read_pending_logs(*db, uploads.sessions);
  return uploads;
}

}  // namespace pellwick::store
