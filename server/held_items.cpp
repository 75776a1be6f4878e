// The sessions and screenshots the server answered for but could not attach to one of the
// sender's projects: how they are held, and how an administrator settles them.
#include <utility>

#include "server_store.h"
#include "session_writer.h"

namespace pellwick::server {
namespace {

// Reason codes as stored and listed. kNoSession also serves as the fallback in held_reason_text
// for any value outside the switch's three cases.
constexpr std::string_view kNotMember = "project";
constexpr std::string_view kUuidTaken = "uuid";
constexpr std::string_view kNoSession = "session";

// Both filter members are optional: an absent one binds NULL and matches every row.
void bind_filter(ServerStatement& stmt, const HeldFilter& filter, int email_index, int uuid_index) {
  // The indexes are the ?N numbers of the SQL; both queries below use ?1 for the email and ?2 for
  // the uuid.
  if (filter.email) {
    stmt.bind(email_index, *filter.email);
  } else {
    stmt.bind_null(email_index);
  }
  if (filter.session_uuid) {
    stmt.bind(uuid_index, *filter.session_uuid);
  } else {
    stmt.bind_null(uuid_index);
  }
}

constexpr const char* kHeldSessionsSql =
    "SELECT h.user_id, u.email, h.uuid, h.project_id, h.reason, h.received_at, h.start_time, "
    "h.end_time, h.is_active, h.idle_seconds, h.deducted_seconds, h.keyboard_events, "
    "h.mouse_events FROM held_sessions h JOIN users u ON u.id = h.user_id WHERE (?1 IS NULL OR "
    "u.email = ?1 COLLATE NOCASE) AND (?2 IS NULL OR h.uuid = ?2) ORDER BY h.received_at, "
    "h.rowid";

constexpr const char* kHeldScreenshotsSql =
    "SELECT h.user_id, u.email, h.session_uuid, h.project_id, h.reason, h.received_at, "
    "h.timestamp, h.file_name FROM held_screenshots h JOIN users u ON u.id = h.user_id WHERE (?1 "
    "IS NULL OR u.email = ?1 COLLATE NOCASE) AND (?2 IS NULL OR h.session_uuid = ?2) ORDER BY "
    "h.received_at, h.rowid";

// A held session row split into what is listed (item) and what SessionWriter needs to attach it
// (session); the uuid and project are copied into both.
struct HeldSession {
  HeldItem item;
  SessionIn session;
};

Result<std::vector<HeldSession>> read_held_sessions(ServerDb& db, const HeldFilter& filter) {
  auto stmt = db.prepare(kHeldSessionsSql);
  if (!stmt) return make_error(stmt.error());
  bind_filter(*stmt, filter, 1, 2);
  std::vector<HeldSession> rows;
  while (stmt->step()) {
    HeldSession row;
    row.item.kind = "session";
    row.item.user_id = stmt->column_text(0);
    row.item.email = stmt->column_text(1);
    row.item.session_uuid = stmt->column_text(2);
    row.item.project_id = stmt->column_text(3);
    row.item.reason = stmt->column_text(4);
    row.item.received_at_ms = stmt->column_int(5);
    row.session.uuid = row.item.session_uuid;
    row.session.project_id = row.item.project_id;
    row.session.start_time = stmt->column_int(6);
    // end_time is NULL while a session is still running, so it is read as optional.
    row.session.end_time = stmt->column_optional_int(7);
    row.session.is_active = stmt->column_int(8) != 0;
    row.session.idle_seconds = stmt->column_int(9);
    row.session.deducted_seconds = stmt->column_int(10);
    row.session.keyboard_events = stmt->column_int(11);
    row.session.mouse_events = stmt->column_int(12);
    rows.push_back(std::move(row));
  }
  // step() returns false both at the end and on a failure; a non-empty error text tells the two
  // apart.
  if (!stmt->error().empty()) return make_error(stmt->error());
  return rows;
}

Result<std::vector<HeldItem>> read_held_screenshots(ServerDb& db, const HeldFilter& filter) {
  auto stmt = db.prepare(kHeldScreenshotsSql);
  if (!stmt) return make_error(stmt.error());
  bind_filter(*stmt, filter, 1, 2);
  std::vector<HeldItem> rows;
  while (stmt->step()) {
    HeldItem item;
    item.kind = "screenshot";
    item.user_id = stmt->column_text(0);
    item.email = stmt->column_text(1);
    item.session_uuid = stmt->column_text(2);
    item.project_id = stmt->column_text(3);
    item.reason = stmt->column_text(4);
    item.received_at_ms = stmt->column_int(5);
    item.timestamp = stmt->column_int(6);
    item.file_name = stmt->column_text(7);
    rows.push_back(std::move(item));
  }
  if (!stmt->error().empty()) return make_error(stmt->error());
  return rows;
}

// Matches by account, session and timestamp, so every held row sharing those three values goes.
Status delete_held_screenshot(ServerDb& db, const HeldItem& item) {
  auto stmt = db.prepare(
      "DELETE FROM held_screenshots WHERE user_id = ?1 AND session_uuid = ?2 AND timestamp = ?3");
  if (!stmt) return make_error(stmt.error());
  stmt->bind(1, item.user_id).bind(2, item.session_uuid).bind(3, item.timestamp);
  return stmt->run();
}

Status attach_held_screenshot(ServerDb& db, const HeldItem& item) {
  // If the insert conflicts with a live row, OR IGNORE skips it without error and the held row is
  // still deleted below.
  auto attach = db.prepare(
      "INSERT OR IGNORE INTO screenshots (session_uuid, timestamp, user_id, project_id, "
      "file_name) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!attach) return make_error(attach.error());
  // Dereferencing timestamp is sound only for items from read_held_screenshots, which sets it on
  // every row.
  attach->bind(1, item.session_uuid).bind(2, *item.timestamp).bind(3, item.user_id);
  attach->bind(4, item.project_id).bind(5, item.file_name);
  if (auto st = attach->run(); !st) return st;
  return delete_held_screenshot(db, item);
}

}  // namespace

const char* held_reason_text(HeldReason reason) {
  switch (reason) {
    case HeldReason::kNotMember:
      return kNotMember.data();
    case HeldReason::kUuidTaken:
      return kUuidTaken.data();
    case HeldReason::kNoSession:
      break;
  }
  return kNoSession.data();
}

// An empty optional means no live session has this uuid; an error is returned only when the query
// fails.
Result<std::optional<std::string>> ServerStore::session_owner_locked(const std::string& uuid) {
  auto stmt = db_.prepare("SELECT user_id FROM sessions WHERE uuid = ?1");
  if (!stmt) return make_error(stmt.error());
  stmt->bind(1, uuid);
  if (stmt->step()) return std::optional<std::string>(stmt->column_text(0));
  if (!stmt->error().empty()) return make_error(stmt->error());
  return std::optional<std::string>{};
}

// Ownership is checked before membership. For example, user A sending uuid X, which B owns, to one
// of A's own projects gets kUuidTaken. An empty result means the session may be stored.
Result<std::optional<HeldReason>> ServerStore::session_refusal_locked(
    const std::string& user_id, const std::string& uuid, const std::string& project_id) {
  auto owner = session_owner_locked(uuid);
  if (!owner) return make_error(owner.error());
  if (*owner && **owner != user_id) return std::optional<HeldReason>(HeldReason::kUuidTaken);
  if (!is_member_locked(user_id, project_id)) {
    return std::optional<HeldReason>(HeldReason::kNotMember);
  }
  return std::optional<HeldReason>{};
}

Result<std::optional<HeldReason>> ServerStore::screenshot_refusal_locked(
    const std::string& user_id, const std::string& session_uuid, const std::string& project_id,
    std::int64_t timestamp) {
  auto refusal = session_refusal_locked(user_id, session_uuid, project_id);
  // Returns either the error or a session-level refusal unchanged; only a clear result goes on to
  // the screenshot checks.
  if (!refusal || *refusal) return refusal;
  // A screenshot never claims a session uuid: it waits for its session from its own sender, so
  // that nobody can take another account's moment by sending a screenshot first.
  auto owner = session_owner_locked(session_uuid);
  if (!owner) return make_error(owner.error());
  if (!*owner) return std::optional<HeldReason>(HeldReason::kNoSession);
  // A live screenshot of another account at the same session and moment also counts as taken; one
  // from the same account is not refused here.
  auto taken = db_.prepare(
      "SELECT 1 FROM screenshots WHERE session_uuid = ?1 AND timestamp = ?2 AND user_id <> ?3");
  if (!taken) return make_error(taken.error());
  taken->bind(1, session_uuid).bind(2, timestamp).bind(3, user_id);
  if (taken->step()) return std::optional<HeldReason>(HeldReason::kUuidTaken);
  if (!taken->error().empty()) return make_error(taken->error());
  return std::optional<HeldReason>{};
}

// Retries the account's held screenshots for this uuid, looking them up by the account's email
// because HeldFilter filters by email. Those still refused stay held. The first database error
// stops the loop, with earlier attachments already made.
Status ServerStore::settle_held_screenshots_locked(const std::string& user_id,
                                                   const std::string& uuid) {
  auto user = find_user_locked("id = ?1", user_id);
  if (!user) return make_error("no account " + user_id);
  auto screenshots = read_held_screenshots(db_, {user->email, uuid});
  if (!screenshots) return make_error(screenshots.error());
  for (const HeldItem& item : *screenshots) {
    auto refusal = screenshot_refusal_locked(item.user_id, item.session_uuid, item.project_id,
                                             *item.timestamp);
    if (!refusal) return make_error(refusal.error());
    if (*refusal) continue;
    if (auto st = attach_held_screenshot(db_, item); !st) return st;
  }
  return ok_status();
}

Result<std::vector<HeldItem>> ServerStore::held_items(const HeldFilter& filter) {
  // Both reads happen under one lock but outside a transaction. Sessions come first in the result,
  // and each group is ordered oldest first.
  std::lock_guard lock(mutex_);
  auto sessions = read_held_sessions(db_, filter);
  if (!sessions) return make_error(sessions.error());
  auto screenshots = read_held_screenshots(db_, filter);
  if (!screenshots) return make_error(screenshots.error());
  std::vector<HeldItem> items;
  for (HeldSession& row : *sessions) items.push_back(std::move(row.item));
  for (HeldItem& item : *screenshots) items.push_back(std::move(item));
  return items;
}

Result<ReleaseCounts> ServerStore::release_held(const HeldFilter& filter) {
  std::lock_guard lock(mutex_);
  // The whole release is one transaction: every error path returns before commit() is reached.
  ServerTransaction tx(db_);
  if (!tx.began()) return make_error("database busy");
  ReleaseCounts counts;
  // Sessions first: a screenshot's session may be among them.
  auto sessions = read_held_sessions(db_, filter);
  if (!sessions) return make_error(sessions.error());
  auto writer = SessionWriter::prepare(db_);
  if (!writer) return make_error(writer.error());
  for (const HeldSession& row : *sessions) {
    // A refused session stays held and is counted; a refusal is not an error.
    auto refusal = writer->refusal(row.item.user_id, row.session.uuid, row.session.project_id);
    if (!refusal) return make_error(refusal.error());
    if (*refusal) {
      ++counts.still_held;
      continue;
    }
    // The held samples join the live ones as the held copy is forgotten.
    if (auto st = writer->attach(row.item.user_id, row.session); !st) {
      return make_error(st.error());
    }
    ++counts.sessions;
  }
  // The screenshots are read only after the sessions are attached, so a screenshot whose session
  // was released in this call finds it live and passes the kNoSession check.
  auto screenshots = read_held_screenshots(db_, filter);
  if (!screenshots) return make_error(screenshots.error());
  for (const HeldItem& item : *screenshots) {
    auto refusal = screenshot_refusal_locked(item.user_id, item.session_uuid, item.project_id,
                                             *item.timestamp);
    if (!refusal) return make_error(refusal.error());
    if (*refusal) {
      ++counts.still_held;
      continue;
    }
    if (auto st = attach_held_screenshot(db_, item); !st) return make_error(st.error());
    ++counts.screenshots;
  }
  if (auto st = tx.commit(); !st) return make_error(st.error());
  return counts;
}

// Deletes only the held database rows the filter matches; the returned items carry the file_name
// of each dropped screenshot.
Result<std::vector<HeldItem>> ServerStore::drop_held(const HeldFilter& filter) {
  std::lock_guard lock(mutex_);
  ServerTransaction tx(db_);
  if (!tx.began()) return make_error("database busy");
  auto sessions = read_held_sessions(db_, filter);
  if (!sessions) return make_error(sessions.error());
  auto forget = db_.prepare("DELETE FROM held_sessions WHERE user_id = ?1 AND uuid = ?2");
  if (!forget) return make_error(forget.error());
  for (const HeldSession& row : *sessions) {
    // reset() clears the previous run so the one prepared statement can run again for each row.
    forget->reset();
    forget->bind(1, row.item.user_id).bind(2, row.item.session_uuid);
    if (auto st = forget->run(); !st) return make_error(st.error());
  }
  auto screenshots = read_held_screenshots(db_, filter);
  if (!screenshots) return make_error(screenshots.error());
  for (const HeldItem& item : *screenshots) {
    if (auto st = delete_held_screenshot(db_, item); !st) return make_error(st.error());
  }
  if (auto st = tx.commit(); !st) return make_error(st.error());
  // The list is built only after commit, so it names only rows that were really deleted.
  std::vector<HeldItem> dropped;
  for (HeldSession& row : *sessions) dropped.push_back(std::move(row.item));
  for (HeldItem& item : *screenshots) dropped.push_back(std::move(item));
  return dropped;
}

}  // namespace pellwick::server
