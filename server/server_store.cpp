/*
 * Keeps one ServerDb behind mutex_. Each public method takes the lock, prepares its statements
 * afresh and reports SQLite's message as the error; the *_locked helpers assume the lock is
 * already held. open creates the schema, adds the columns that older token tables lack, and then
 * indexes one of them. A session upload runs in one immediate transaction through SessionWriter:
 * each session is either held with a reason or attached, and attaching also settles that user's
 * held screenshots of the uuid. Screenshot claims are deduplicated on (session uuid, timestamp);
 * refused ones are held, and a held copy is cleared once the screenshot is attached.
 */
#include "server_store.h"

#include <chrono>

#include "credentials.h"
#include "session_writer.h"

namespace pellwick::server {
namespace {

// IF NOT EXISTS lets this run on every open. An existing table keeps its old columns, though, so
// new columns must also appear in kAddedColumns. sessions.uuid is a global key, while the held_*
// tables are keyed per user, so two accounts can each hold the same uuid aside.
// sessions.project_id and screenshots carry no foreign key to projects.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  name TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  time_zone TEXT NOT NULL DEFAULT 'UTC'
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  organization_id TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS memberships (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  PRIMARY KEY (user_id, project_id)
);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  parent TEXT,
  rotated_at INTEGER,
  family TEXT,
  successor_key TEXT,
  grace_closed INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  uuid TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  project_id TEXT NOT NULL,
  start_time INTEGER NOT NULL,
  end_time INTEGER,
  is_active INTEGER NOT NULL,
  idle_seconds INTEGER NOT NULL,
  deducted_seconds INTEGER NOT NULL,
  keyboard_events INTEGER NOT NULL,
  mouse_events INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_user_start ON sessions (user_id, start_time);
CREATE TABLE IF NOT EXISTS activity_logs (
  session_uuid TEXT NOT NULL REFERENCES sessions(uuid) ON DELETE CASCADE,
  timestamp INTEGER NOT NULL,
  app_name TEXT NOT NULL,
  window_title TEXT NOT NULL,
  url TEXT,
  UNIQUE (session_uuid, timestamp, app_name, window_title)
);
CREATE TABLE IF NOT EXISTS screenshots (
  session_uuid TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  user_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  file_name TEXT NOT NULL,
  PRIMARY KEY (session_uuid, timestamp)
);
CREATE TABLE IF NOT EXISTS held_sessions (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  uuid TEXT NOT NULL,
  project_id TEXT NOT NULL,
  start_time INTEGER NOT NULL,
  end_time INTEGER,
  is_active INTEGER NOT NULL,
  idle_seconds INTEGER NOT NULL,
  deducted_seconds INTEGER NOT NULL,
  keyboard_events INTEGER NOT NULL,
  mouse_events INTEGER NOT NULL,
  reason TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, uuid)
);
CREATE TABLE IF NOT EXISTS held_activity_logs (
  user_id TEXT NOT NULL,
  session_uuid TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  app_name TEXT NOT NULL,
  window_title TEXT NOT NULL,
  url TEXT,
  FOREIGN KEY (user_id, session_uuid) REFERENCES held_sessions (user_id, uuid) ON DELETE CASCADE,
  UNIQUE (user_id, session_uuid, timestamp, app_name, window_title)
);
CREATE TABLE IF NOT EXISTS held_screenshots (
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_uuid TEXT NOT NULL,
  timestamp INTEGER NOT NULL,
  project_id TEXT NOT NULL,
  file_name TEXT NOT NULL,
  reason TEXT NOT NULL,
  received_at INTEGER NOT NULL,
  PRIMARY KEY (user_id, session_uuid, timestamp)
);
)sql";

// Columns added to tables that databases of earlier versions already hold.
struct AddedColumn {
  const char* table;
  const char* column;
  // The full column clause appended after ADD COLUMN, so it repeats the column name.
  const char* definition;
};
// Each entry must match its column in kSchema: a new database gets the column from CREATE, an old
// one from here. A NOT NULL column added this way needs a default, as grace_closed has.
constexpr AddedColumn kAddedColumns[] = {
    {"tokens", "parent", "parent TEXT"},
    {"tokens", "rotated_at", "rotated_at INTEGER"},
    {"tokens", "family", "family TEXT"},
    {"tokens", "successor_key", "successor_key TEXT"},
    {"tokens", "grace_closed", "grace_closed INTEGER NOT NULL DEFAULT 0"},
};

Status add_missing_columns(ServerDb& db) {
  for (const AddedColumn& added : kAddedColumns) {
    auto probe = db.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    if (!probe) return make_error(probe.error());
    probe->bind(1, std::string_view(added.table)).bind(2, std::string_view(added.column));
    // A row means the column exists. No row and no error means it is missing and gets added.
    if (probe->step()) continue;
    if (!probe->error().empty()) return make_error(probe->error());
    // Identifiers cannot be bound, so names are spliced into the SQL; they come only from the
    // constant table above.
    auto st =
        db.exec(std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.definition);
    if (!st) return st;
  }
  return ok_status();
}

// Milliseconds since the Unix epoch from the system clock; stored as projects.created_at.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<std::unique_ptr<ServerStore>> ServerStore::open(const std::filesystem::path& path) {
  auto db = ServerDb::open(path);
  if (!db) return make_error("cannot open " + path.string() + ": " + db.error());
  // exec runs every statement of the multi-statement schema, unlike prepare.
  if (auto st = db->exec(kSchema); !st) return make_error("cannot create tables: " + st.error());
  if (auto st = add_missing_columns(*db); !st) {
    return make_error("cannot update tables: " + st.error());
  }
  // On a column that an earlier version's table gains only above.
  if (auto st = db->exec("CREATE INDEX IF NOT EXISTS tokens_by_family ON tokens (family)"); !st) {
    return make_error("cannot update tables: " + st.error());
  }
  // Returned through a pointer because the mutex makes the store immovable; the constructor is
  // private.
  return std::unique_ptr<ServerStore>(new ServerStore(std::move(*db)));
}

Result<std::string> ServerStore::add_user(const std::string& email, const std::string& name,
                                          const std::string& password_hash,
                                          const std::string& time_zone) {
  std::lock_guard lock(mutex_);
  auto stmt = db_.prepare(
      "INSERT INTO users (id, email, name, password_hash, time_zone) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return make_error(stmt.error());
  // The email is unique without regard to case, so "A@x" after "a@x" fails the insert and the
  // error names the email.
  std::string id = new_uuid();
  stmt->bind(1, id).bind(2, email).bind(3, name).bind(4, password_hash).bind(5, time_zone);
  if (auto st = stmt->run(); !st) return make_error("cannot add user " + email + ": " + st.error());
  return id;
}

Result<std::string> ServerStore::add_project(std::string id, const std::string& name,
                                             const std::string& organization_id) {
  std::lock_guard lock(mutex_);
  // A caller-given id that already exists fails on the primary key.
  if (id.empty()) id = new_uuid();
  auto stmt = db_.prepare(
      "INSERT INTO projects (id, name, organization_id, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return make_error(stmt.error());
  stmt->bind(1, id).bind(2, name).bind(3, organization_id).bind(4, wall_ms());
  if (auto st = stmt->run(); !st) return make_error("cannot add project " + id + ": " + st.error());
  return id;
}

Status ServerStore::add_membership(const std::string& email, const std::string& project_id) {
  std::lock_guard lock(mutex_);
  // The _locked form is used because mutex_ is already held and std::mutex is not recursive.
  auto user = find_user_locked("email = ?1", email);
  if (!user) return make_error("no user with e-mail " + email);
  // The SELECT yields no row for an unknown project, so nothing is inserted; OR IGNORE makes a
  // repeated membership a no-op.
  auto stmt = db_.prepare(
      "INSERT OR IGNORE INTO memberships (user_id, project_id) SELECT ?1, id FROM "
      "projects WHERE id = ?2");
  if (!stmt) return make_error(stmt.error());
  stmt->bind(1, user->id).bind(2, project_id);
  if (auto st = stmt->run(); !st) return st;
  // After the insert, membership exists exactly when the project exists. An unknown project
  // inserts zero rows, this check fails, and the error is "no project".
  if (!is_member_locked(user->id, project_id)) return make_error("no project " + project_id);
  return ok_status();
}

// where_sql is spliced into the query; callers pass constant fragments that use ?1. A prepare
// failure and a missing row both give nullopt.
std::optional<AccountRow> ServerStore::find_user_locked(const char* where_sql,
                                                        const std::string& value) {
  auto stmt = db_.prepare(std::string("SELECT id, email, name, password_hash, time_zone FROM "
                                      "users WHERE ") +
                          where_sql);
  if (!stmt) return std::nullopt;
  stmt->bind(1, value);
  if (!stmt->step()) return std::nullopt;
  return AccountRow{stmt->column_text(0), stmt->column_text(1), stmt->column_text(2),
                    stmt->column_text(3), stmt->column_text(4)};
}

std::optional<AccountRow> ServerStore::find_user_by_email(const std::string& email) {
  std::lock_guard lock(mutex_);
  return find_user_locked("email = ?1", email);
}

std::optional<AccountRow> ServerStore::find_user_by_id(const std::string& id) {
  std::lock_guard lock(mutex_);
  return find_user_locked("id = ?1", id);
}

Result<std::vector<ProjectRow>> ServerStore::projects_of(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  auto stmt = db_.prepare(
      "SELECT p.id, p.name, p.organization_id FROM projects p JOIN memberships m ON "
      "m.project_id = p.id WHERE m.user_id = ?1 ORDER BY p.created_at, p.rowid");
  if (!stmt) return make_error(stmt.error());
  stmt->bind(1, user_id);
  std::vector<ProjectRow> rows;
  while (stmt->step()) {
    rows.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2)});
  }
  // step() returns false both at the end and on failure; the kept error tells them apart.
  if (!stmt->error().empty()) return make_error(stmt->error());
  return rows;
}

bool ServerStore::is_member_locked(const std::string& user_id, const std::string& project_id) {
  auto stmt = db_.prepare("SELECT 1 FROM memberships WHERE user_id = ?1 AND project_id = ?2");
  // A prepare failure reads as "not a member".
  if (!stmt) return false;
  stmt->bind(1, user_id).bind(2, project_id);
  return stmt->step();
}

bool ServerStore::is_member(const std::string& user_id, const std::string& project_id) {
  std::lock_guard lock(mutex_);
  return is_member_locked(user_id, project_id);
}

Result<std::vector<SessionOut>> ServerStore::sessions_started_between(const std::string& user_id,
                                                                      std::int64_t from_ms,
                                                                      std::int64_t to_ms) {
  std::lock_guard lock(mutex_);
  // The range is half-open: from=1000, to=2000 includes a start of 1000 and excludes 2000. LEFT
  // JOIN with COALESCE keeps sessions whose project row is absent, with an empty organization id.
  // The uuid gives a stable order among equal start times.
  auto stmt = db_.prepare(
      "SELECT s.uuid, s.project_id, s.user_id, COALESCE(p.organization_id, ''), s.start_time, "
      "s.end_time, s.is_active, s.idle_seconds, s.deducted_seconds FROM sessions s LEFT JOIN "
      "projects p ON p.id = s.project_id WHERE s.user_id = ?1 AND s.start_time >= ?2 AND "
      "s.start_time < ?3 ORDER BY s.start_time, s.uuid");
  if (!stmt) return make_error(stmt.error());
  stmt->bind(1, user_id).bind(2, from_ms).bind(3, to_ms);
  std::vector<SessionOut> rows;
  while (stmt->step()) {
    rows.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2),
                    stmt->column_text(3), stmt->column_int(4), stmt->column_optional_int(5),
                    stmt->column_int(6) != 0, stmt->column_int(7), stmt->column_int(8)});
  }
  if (!stmt->error().empty()) return make_error(stmt->error());
  return rows;
}

Result<UpsertCounts> ServerStore::upsert_sessions(const std::string& user_id,
                                                  const std::vector<SessionIn>& sessions,
                                                  std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  // Every early return below destroys tx, which rolls back, so the writes and the counts are all
  // or nothing. BEGIN fails once the busy timeout runs out, reported as "database busy".
  ServerTransaction tx(db_);
  if (!tx.began()) return make_error("database busy");
  auto writer = SessionWriter::prepare(db_);
  if (!writer) return make_error(writer.error());
  UpsertCounts counts;
  for (const SessionIn& s : sessions) {
    // The outer error aborts the whole batch; a present inner reason means the session is held
    // instead of attached.
    auto refusal = writer->refusal(user_id, s.uuid, s.project_id);
    if (!refusal) return make_error(refusal.error());
    if (*refusal) {
      if (auto st = writer->hold(user_id, s, **refusal, now_ms); !st) {
        return make_error(st.error());
      }
      ++counts.held;
      continue;
    }
    if (auto st = writer->attach(user_id, s); !st) return make_error(st.error());
    // Runs after attach, so the held screenshots now find the session owned by this user.
    if (auto st = settle_held_screenshots_locked(user_id, s.uuid); !st) {
      return make_error(st.error());
    }
    ++counts.accepted;
  }
  // If the commit fails, done_ stays false and the destructor rolls back.
  if (auto st = tx.commit(); !st) return make_error(st.error());
  return counts;
}

Result<ScreenshotClaim> ServerStore::claim_screenshot(
    const std::string& user_id, const std::string& session_uuid, const std::string& project_id,
    std::int64_t timestamp, const std::string& file_name, std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto existing =
      db_.prepare("SELECT user_id FROM screenshots WHERE session_uuid = ?1 AND timestamp = ?2");
  if (!existing) return make_error(existing.error());
  existing->bind(1, session_uuid).bind(2, timestamp);
  // Only the same user's existing pair counts as a duplicate; a pair owned by another account
  // falls through to the refusal check.
  if (existing->step() && existing->column_text(0) == user_id) return ScreenshotClaim::kDuplicate;

  auto refusal = screenshot_refusal_locked(user_id, session_uuid, project_id, timestamp);
  if (!refusal) return make_error(refusal.error());
  if (*refusal) {
    // The conflict is on (user_id, session_uuid, timestamp): a resent held screenshot updates the
    // project and reason but keeps the first file_name and received_at.
    auto hold = db_.prepare(
        "INSERT INTO held_screenshots (user_id, session_uuid, timestamp, project_id, file_name, "
        "reason, received_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT DO UPDATE SET "
        "project_id = excluded.project_id, reason = excluded.reason");
    if (!hold) return make_error(hold.error());
    hold->bind(1, user_id).bind(2, session_uuid).bind(3, timestamp).bind(4, project_id);
    hold->bind(5, file_name).bind(6, std::string_view(held_reason_text(**refusal)));
    hold->bind(7, now_ms);
    if (auto st = hold->run(); !st) return make_error(st.error());
    return ScreenshotClaim::kHeld;
  }
  auto stmt = db_.prepare(
      "INSERT INTO screenshots (session_uuid, timestamp, user_id, project_id, file_name) VALUES "
      "(?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return make_error(stmt.error());
  stmt->bind(1, session_uuid).bind(2, timestamp).bind(3, user_id).bind(4, project_id);
  stmt->bind(5, file_name);
  if (auto st = stmt->run(); !st) return make_error(st.error());
  // A copy held earlier is now attached.
  auto settle = db_.prepare(
      "DELETE FROM held_screenshots WHERE user_id = ?1 AND session_uuid = ?2 AND timestamp = ?3");
  if (!settle) return make_error(settle.error());
  settle->bind(1, user_id).bind(2, session_uuid).bind(3, timestamp);
  // Deleting a held row that does not exist is not an error, so this runs for every new claim.
  if (auto st = settle->run(); !st) return make_error(st.error());
  return ScreenshotClaim::kNew;
}

std::int64_t ServerStore::screenshot_count() {
  std::lock_guard lock(mutex_);
  auto stmt = db_.prepare("SELECT COUNT(*) FROM screenshots");
  // -1 on prepare or step failure, distinct from a real count of 0.
  if (!stmt || !stmt->step()) return -1;
  return stmt->column_int(0);
}

std::int64_t ServerStore::activity_count(const std::string& session_uuid) {
  std::lock_guard lock(mutex_);
  auto stmt = db_.prepare("SELECT COUNT(*) FROM activity_logs WHERE session_uuid = ?1");
  if (!stmt) return -1;
  stmt->bind(1, session_uuid);
  // A COUNT query always returns one row, so a failed step means an error, reported as -1.
  if (!stmt->step()) return -1;
  return stmt->column_int(0);
}

}  // namespace pellwick::server
