#include "store/schema.h"

#include <array>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "store/table_rebuild.h"
#include "store/users_store.h"

namespace pellwick::store {
namespace {

constexpr std::array<ColumnSpec, 6> kUsersColumns{{
    {"uuid", "TEXT PRIMARY KEY", "TEXT"},
    {"name", "TEXT NOT NULL", "TEXT"},
    {"email", "TEXT NOT NULL", "TEXT"},
    {"token", "TEXT NOT NULL", "TEXT"},
    {"refresh_token", "TEXT", "TEXT"},
    {"current_project_id", "TEXT", "TEXT"},
}};

constexpr std::array<ColumnSpec, 2> kProjectsColumns{{
    {"id", "TEXT NOT NULL", "TEXT"},
    {"name", "TEXT NOT NULL", "TEXT"},
}};

constexpr std::array<ColumnSpec, 11> kSessionsColumns{{
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER"},
    {"uuid", "TEXT NOT NULL", "TEXT"},
    {"project_id", "TEXT NOT NULL", "TEXT"},
    {"start_time", "INTEGER NOT NULL", "INTEGER"},
    {"end_time", "INTEGER", "INTEGER"},
    {"is_active", "INTEGER DEFAULT 0", "INTEGER"},
    {"idle_seconds", "INTEGER DEFAULT 0", "INTEGER"},
    {"deducted_seconds", "INTEGER DEFAULT 0", "INTEGER"},
    {"keyboard_events", "INTEGER DEFAULT 0", "INTEGER"},
    {"mouse_events", "INTEGER DEFAULT 0", "INTEGER"},
    {"status", "TEXT DEFAULT 'pending'", "TEXT"},
}};

constexpr std::array<ColumnSpec, 5> kPendingScreenshotsColumns{{
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER"},
    {"session_uuid", "TEXT NOT NULL", "TEXT"},
    {"project_id", "TEXT NOT NULL", "TEXT"},
    {"timestamp", "INTEGER NOT NULL", "INTEGER"},
    {"image_data", "TEXT NOT NULL", "TEXT"},
}};

constexpr std::array<ColumnSpec, 7> kActivityLogsColumns{{
    {"id", "INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER"},
    {"session_uuid", "TEXT NOT NULL", "TEXT"},
    {"project_id", "TEXT NOT NULL", "TEXT"},
    {"timestamp", "INTEGER NOT NULL", "INTEGER"},
    {"app_name", "TEXT NOT NULL", "TEXT"},
    {"window_title", "TEXT NOT NULL", "TEXT"},
    {"url", "TEXT", "TEXT"},
}};

// Which account recorded each session (and so its samples and screenshots, which name the
// session): kept work is sent only with that account's token.
constexpr std::array<ColumnSpec, 2> kSessionOwnersColumns{{
    {"session_uuid", "TEXT NOT NULL", "TEXT"},
    {"user_uuid", "TEXT NOT NULL", "TEXT"},
}};

// Sessions the merge took over from the server: another machine's figures (or ones this machine
// no longer holds), which this machine neither books idle time on nor sends back.
constexpr std::array<ColumnSpec, 1> kImportedSessionsColumns{{
    {"session_uuid", "TEXT NOT NULL", "TEXT"},
}};

const std::array<TableSpec, 7> kTables{{
    {"users", kUsersColumns, std::nullopt},
    {"projects", kProjectsColumns, "PRIMARY KEY (id)"},
    {"sessions", kSessionsColumns, std::nullopt},
    {"pending_screenshots", kPendingScreenshotsColumns, std::nullopt},
    {"activity_logs", kActivityLogsColumns, std::nullopt},
    {"session_owners", kSessionOwnersColumns, "PRIMARY KEY (session_uuid)"},
    {"imported_sessions", kImportedSessionsColumns, "PRIMARY KEY (session_uuid)"},
}};

// Every session inserted from now on belongs to the account signed in at that moment, whatever
// code path inserts it (start, roll-over, a merge from the server). The text is exactly what the
// engine stores for it, so that a stored trigger that differs in any way (made by another
// build, or rewritten to name a table that a rebuild then dropped) is recognised and made
// again; a broken one would fail every insert into sessions.
constexpr std::string_view kOwnerTriggerName = "sessions_record_owner";
constexpr std::string_view kOwnerTrigger =
    "CREATE TRIGGER sessions_record_owner AFTER INSERT ON sessions BEGIN "
    "INSERT OR IGNORE INTO session_owners (session_uuid, user_uuid) "
    "SELECT NEW.uuid, uuid FROM users LIMIT 1; END";

// The timer tick asks every second for the current project's active session and today's
// sessions, and every upload run collects the pending sessions and marks what it sent by uuid;
// with months of history a full scan of sessions costs tens of milliseconds, and one per marked
// session adds up to seconds. The pending sessions are a few among all that were ever recorded,
// so their index holds only them. Samples are marked by session too. Indexes leave a table's
// form (PRAGMA table_info) as it is, and a rebuilt table gets them again here.
constexpr std::array<std::string_view, 5> kIndexes{
    "CREATE INDEX IF NOT EXISTS sessions_by_project_start ON sessions (project_id, start_time)",
    "CREATE INDEX IF NOT EXISTS sessions_active_by_project ON sessions (project_id) "
    "WHERE is_active = 1",
    "CREATE INDEX IF NOT EXISTS sessions_pending ON sessions (id) WHERE status = 'pending'",
    "CREATE INDEX IF NOT EXISTS sessions_uuid_lookup ON sessions (uuid)",
    "CREATE INDEX IF NOT EXISTS activity_logs_by_session ON activity_logs (session_uuid, id)"};

bool table_matches(const TableSpec& table,
                   const std::vector<std::pair<std::string, std::string>>& found) {
  if (found.empty() || found.size() != table.columns.size()) return false;
  for (const ColumnSpec& column : table.columns) {
    bool present = false;
    for (const auto& [name, type] : found) {
      if (name == column.name && equal_ascii_case_insensitive(type, column.base_type)) {
        present = true;
        break;
      }
    }
    if (!present) return false;
  }
  return true;
}

Result<std::vector<std::pair<std::string, std::string>>> read_table_info(Database& db,
                                                                         std::string_view name) {
  auto stmt = db.query("PRAGMA table_info(" + std::string(name) + ")");
  if (!stmt) return std::move(stmt).take_error();
  return stmt->collect(table_column_row);
}

// Makes the owner trigger again unless the stored one reads exactly as compiled. Reading
// alone changes nothing, so a read-only file with a sound trigger passes.
Status ensure_owner_trigger(Database& db) {
  bool found = false;
  {
    auto stored = db.query("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                           {kOwnerTriggerName});
    if (!stored) return std::move(stored).take_error();
    auto row = stored->step();
    if (!row) return std::move(row).take_error();
    found = *row;
    if (found) {
      auto sql = stored->column_text(0);
      if (sql && *sql == kOwnerTrigger) return ok_status();
    }
  }
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::move(transaction).take_error();
  if (auto dropped = db.execute("DROP TRIGGER IF EXISTS " + quote_identifier(kOwnerTriggerName));
      !dropped) {
    return std::move(dropped).take_error();
  }
  if (auto created = db.execute(kOwnerTrigger); !created) return std::move(created).take_error();
  if (Status committed = transaction->commit(); !committed) return committed;
  if (found) {
    diagnostics()->out("DB: Made the trigger " + std::string(kOwnerTriggerName) + " again");
  }
  return ok_status();
}

}  // namespace

std::span<const TableSpec> schema_tables() { return kTables; }

std::string create_table_sql(const TableSpec& table) {
  std::string columns;
  for (const ColumnSpec& column : table.columns) {
    if (!columns.empty()) columns += ", ";
    columns += std::string(column.name) + " " + std::string(column.definition);
  }
  std::string constraint;
  if (table.constraint) constraint = ", " + std::string(*table.constraint);
  return "CREATE TABLE " + std::string(table.name) + " (" + columns + constraint + ")";
}

Result<std::pair<std::string, std::string>> table_column_row(const Statement& row) {
  auto name = row.column_text(1);
  if (!name) return std::move(name).take_error();
  auto type = row.column_text(2);
  if (!type) return std::move(type).take_error();
  return std::pair<std::string, std::string>(std::move(*name), std::move(*type));
}

Status init_schema(Database& db) {
  if (auto off = db.execute("PRAGMA foreign_keys = OFF"); !off) return std::move(off).take_error();
  for (const TableSpec& table : kTables) {
    auto found = read_table_info(db, table.name);
    if (!found) return std::move(found).take_error();
    if (table_matches(table, *found)) continue;
    if (found->empty()) {
      auto dropped = db.execute("DROP TABLE IF EXISTS " + std::string(table.name));
      if (!dropped) return std::move(dropped).take_error();
      auto created = db.execute(create_table_sql(table));
      if (!created) return std::move(created).take_error();
      continue;
    }
    auto rebuilt = rebuild_table_keeping_rows(db, table, *found);
    if (!rebuilt) return std::move(rebuilt).take_error();
    if (rebuilt->not_held > 0) {
      diagnostics()->err("DB: Rebuilt table " + std::string(table.name) + ": " +
                         std::to_string(rebuilt->not_held) + " of " +
                         std::to_string(rebuilt->kept + rebuilt->not_held) +
                         " rows could not be kept");
    }
  }
  if (Status trigger = ensure_owner_trigger(db); !trigger) return trigger;
  // A user signed in when owners began to be recorded is the first account: the start-up fetch
  // may record owners of its own before the page signs in again.
  auto stored = db.query("SELECT uuid FROM users LIMIT 1");
  if (!stored) return std::move(stored).take_error();
  auto signed_in = stored->step();
  if (!signed_in) return std::move(signed_in).take_error();
  if (*signed_in) {
    // A uuid that is no text names no account to give the work to.
    if (auto uuid = stored->column_text(0)) {
      if (Status claimed = claim_work_from_before_owners(db, *uuid); !claimed) return claimed;
    }
  }
  for (std::string_view index : kIndexes) {
    if (auto made = db.execute(index); !made) return std::move(made).take_error();
  }
  if (auto on = db.execute("PRAGMA foreign_keys = ON"); !on) return std::move(on).take_error();
  return ok_status();
}

void run_schema_check(const std::filesystem::path& path) {
  auto db = open_database(path);
  if (!db) {
    diagnostics()->err("Failed to init db: " + db.error());
    return;
  }
  if (auto status = init_schema(*db); !status) {
    diagnostics()->err("Failed to init db: " + status.error());
  }
}

}  // namespace pellwick::store
