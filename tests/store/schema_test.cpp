/*
 * Tests the schema check run by init_schema and run_schema_check against the compiled table list
 * from schema_tables and create_table_sql. A new file gets every table and index; an existing
 * table is kept when it differs only in ways the check accepts, and otherwise rebuilt under its
 * compiled form with every row the new form can hold, reporting on standard error how many were
 * lost. Engine failures injected through a SQLite progress handler show that a rebuild either
 * fully takes effect or leaves the old table untouched, and further tests cover a taken aside
 * name, a read-only file and an open failure.
 */
#include "store/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "store_test_support.h"
#include "support/recorded_lines.h"

namespace pellwick::store {
namespace {

using pellwick::testing::RecordedLines;
using testing::StoreTest;

// The five tables kOneRowEach fills; the schema holds more than these.
constexpr const char* kTableNames[] = {"users", "projects", "sessions", "pending_screenshots",
                                       "activity_logs"};

// One row in every table, written so that each is valid under the compiled schema.
constexpr const char* kOneRowEach =
    "INSERT INTO users VALUES ('u', 'n', 'e', 't', '', '');"
    "INSERT INTO projects VALUES ('p', 'P');"
    "INSERT INTO sessions (uuid, project_id, start_time) VALUES ('s', 'p', 1);"
    "INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, image_data) "
    "VALUES ('s', 'p', 1, 'AA==');"
    "INSERT INTO activity_logs (session_uuid, project_id, timestamp, app_name, window_title) "
    "VALUES ('s', 'p', 1, 'a', 'w');";

TEST_F(StoreTest, NewFileGetsAllTablesInSchemaOrder) {
  Database db = fresh_db();
  auto stmt = db.prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name "
      "NOT LIKE 'sqlite_%' ORDER BY rowid");
  ASSERT_TRUE(stmt.ok());
  std::size_t i = 0;
  // sqlite_master's rowid follows creation order, so the stored tables must match schema_tables
  // one for one, name and statement.
  while (*stmt->step()) {
    ASSERT_LT(i, schema_tables().size());
    EXPECT_EQ(*stmt->column_text(0), std::string(schema_tables()[i].name));
    EXPECT_EQ(*stmt->column_text(1), create_table_sql(schema_tables()[i]));
    ++i;
  }
  // Seven tables in all, against the five of kTableNames.
  EXPECT_EQ(i, 7u);
  EXPECT_EQ(create_table_sql(schema_tables()[1]),
            "CREATE TABLE projects (id TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (id))");
}

// A file an older build left has its tables as they should be but not every index; the check
// makes the missing ones, keeping the rows, and the pending sessions are then read through
// the index of only those.
TEST_F(StoreTest, SchemaCheckMakesTheIndexesAnOlderFileLacks) {
  // Indexes that SQLite makes for constraints have no SQL text, so this lists only the indexes the
  // schema creates, by name.
  const std::string ours =
      "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND "
      "sql IS NOT NULL ORDER BY name)";
  Database db = fresh_db();
  // Taken from a new file, so this is every index a current file has.
  const std::string all = scalar(db, ours);
  exec(db, kOneRowEach);
  exec(db,
       "DROP INDEX sessions_pending; DROP INDEX sessions_uuid_lookup; "
       "DROP INDEX activity_logs_by_session;");
  ASSERT_TRUE(init_schema(db).ok());
  EXPECT_EQ(scalar(db, ours), all);
  EXPECT_EQ(all,
            "activity_logs_by_session,sessions_active_by_project,sessions_by_project_start,"
            "sessions_pending,sessions_uuid_lookup");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM sessions WHERE status = 'pending'"), "1");
  auto plan = db.prepare("EXPLAIN QUERY PLAN SELECT id FROM sessions WHERE status = 'pending'");
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(*plan->step());
  // Column 3 of an EXPLAIN QUERY PLAN row holds its readable detail, e.g. "SEARCH sessions USING
  // INDEX sessions_pending (status=?)".
  const std::string detail = plan->column_text(3).value();
  EXPECT_NE(detail.find("INDEX sessions_pending"), std::string::npos) << detail;
}

struct SchemaCase {
  const char* what;
  const char* table;
  const char* create;  // replaces the table before the check
  bool kept;
};

TEST_F(StoreTest, SchemaCheckKeepsOrRebuildsEachTableWithItsRows) {
  // Column order, the case of a type name and left-out constraints are accepted; INT for INTEGER,
  // an extra or missing column, a missing type and a column name in another case each make the
  // table be rebuilt.
  const SchemaCase cases[] = {
      {"columns in another order", "users",
       "CREATE TABLE users (current_project_id TEXT, refresh_token TEXT, token TEXT, email TEXT, "
       "name TEXT, uuid TEXT)",
       true},
      {"lower-case type", "projects", "CREATE TABLE projects (id text, name Text)", true},
      {"constraints left out", "projects", "CREATE TABLE projects (id TEXT, name TEXT)", true},
      {"INT for INTEGER", "sessions",
       "CREATE TABLE sessions (id INTEGER PRIMARY KEY, uuid TEXT, project_id TEXT, start_time "
       "INT, end_time INTEGER, is_active INTEGER, idle_seconds INTEGER, deducted_seconds "
       "INTEGER, keyboard_events INTEGER, mouse_events INTEGER, status TEXT)",
       false},
      {"an extra column", "pending_screenshots",
       "CREATE TABLE pending_screenshots (id INTEGER, session_uuid TEXT, project_id TEXT, "
       "timestamp INTEGER, image_data TEXT, extra TEXT)",
       false},
      {"a missing column", "activity_logs",
       "CREATE TABLE activity_logs (id INTEGER, session_uuid TEXT, project_id TEXT, timestamp "
       "INTEGER, app_name TEXT, window_title TEXT)",
       false},
      {"no declared type", "projects", "CREATE TABLE projects (id, name TEXT)", false},
      {"column name in another case", "projects", "CREATE TABLE projects (ID TEXT, name TEXT)",
       false},
  };
  for (const SchemaCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    Database db = fresh_db();
    // The table is swapped for the given form and only then filled, so its row is stored under the
    // old form.
    exec(db, std::string("DROP TABLE ") + c.table + ";" + c.create + ";" + kOneRowEach);
    ASSERT_TRUE(init_schema(db).ok());
    // A rebuilt table keeps its row as well as every other table.
    for (const char* table : kTableNames) {
      EXPECT_EQ(scalar(db, std::string("SELECT count(*) FROM ") + table), "1") << table;
    }
    if (!c.kept) {
      // A rebuilt table must now carry exactly its compiled statement; kept tables are checked
      // only for their rows.
      for (const TableSpec& table_spec : schema_tables()) {
        if (table_spec.name != c.table) continue;
        EXPECT_EQ(
            scalar(db, std::string("SELECT sql FROM sqlite_master WHERE name = '") + c.table + "'"),
            create_table_sql(table_spec));
      }
    }
  }
}

// Every row of `sql`, its values joined with '|' ("NULL" for NULL).
std::vector<std::string> rows_of(Database& db, const std::string& sql) {
  // On a failed prepare the failure is recorded and an empty list returned, so callers compare
  // against no rows.
  std::vector<std::string> rows;
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  if (!stmt.ok()) return rows;
  while (*stmt->step()) {
    std::string row;
    // The column count comes from the statement, so the same helper works for tables of any width.
    for (int i = 0; i < sqlite3_column_count(stmt->handle()); ++i) {
      if (i > 0) row += "|";
      const unsigned char* text = sqlite3_column_text(stmt->handle(), i);
      row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string table_sql(Database& db, const std::string& table) {
  // at(0) throws if no object has that name, so a missing table stops the test rather than
  // comparing empty text.
  return rows_of(db, "SELECT sql FROM sqlite_master WHERE name = '" + table + "'").at(0);
}

struct RebuildCase {
  const char* what;
  const char* table;
  const char* old_form;           // replaces the table, followed by its rows
  std::vector<std::string> rows;  // every column of the rebuilt table, in rowid order
  std::string line;               // standard error of the check
};

TEST_F(StoreTest, RebuildCarriesOverEveryRowTheNewFormCanHold) {
  // A duplicate key keeps the first row, text such as '5' that reads as an integer becomes row key
  // 5 while 'abc' is dropped, and columns missing from the old form take their defaults, e.g.
  // status 'pending' and counters 0.
  const RebuildCase cases[] = {
      {"an extra column is left behind",
       "sessions",
       "CREATE TABLE sessions (id INTEGER PRIMARY KEY, uuid TEXT, project_id TEXT, start_time "
       "INTEGER, end_time INTEGER, is_active INTEGER, idle_seconds INTEGER, deducted_seconds "
       "INTEGER, keyboard_events INTEGER, mouse_events INTEGER, status TEXT, \"no\"\"te\" TEXT);"
       "INSERT INTO sessions VALUES (7, 's', 'p', 1, 2, 1, 3, 4, 5, 6, 'pending', 'x');"
       "INSERT INTO sessions VALUES (9, 't', 'p', 1, NULL, 0, 0, 0, 0, 0, 'done', NULL);",
       {"7|s|p|1|2|1|3|4|5|6|pending", "9|t|p|1|NULL|0|0|0|0|0|done"},
       ""},
      {"missing columns take their defaults",
       "sessions",
       "CREATE TABLE sessions (id INTEGER PRIMARY KEY, uuid TEXT, project_id TEXT, start_time "
       "INTEGER, is_active INTEGER, idle_seconds INTEGER, deducted_seconds INTEGER);"
       "INSERT INTO sessions VALUES (3, 's', 'p', 10, 1, 2, 1);",
       {"3|s|p|10|NULL|1|2|1|0|0|pending"},
       ""},
      {"retyped columns keep their values",
       "pending_screenshots",
       "CREATE TABLE pending_screenshots (id INT, session_uuid VARCHAR, project_id TEXT, "
       "timestamp NUMERIC, image_data BLOB);"
       "INSERT INTO pending_screenshots VALUES (4, 's', 'p', 1000, 'AA==');",
       {"4|s|p|1000|AA=="},
       ""},
      {"names in another case are the same columns",
       "projects",
       "CREATE TABLE projects (ID TEXT, Name TEXT);"
       "INSERT INTO projects VALUES ('p', 'P');",
       {"p|P"},
       ""},
      {"a missing NOT NULL column without default holds no row",
       "activity_logs",
       "CREATE TABLE activity_logs (id INTEGER PRIMARY KEY, session_uuid TEXT, project_id TEXT, "
       "timestamp INTEGER, window_title TEXT, url TEXT);"
       "INSERT INTO activity_logs VALUES (1, 's', 'p', 1, 'w', NULL);"
       "INSERT INTO activity_logs VALUES (2, 's', 'p', 2, 'w', NULL);",
       {},
       "DB: Rebuilt table activity_logs: 2 of 2 rows could not be kept\n"},
      {"NULL where the new form says NOT NULL",
       "users",
       "CREATE TABLE users (uuid TEXT, name TEXT, email TEXT, token TEXT, refresh_token TEXT, "
       "current_project_id TEXT, extra INTEGER);"
       "INSERT INTO users VALUES ('a', NULL, 'e', 't', '', '', 1);"
       "INSERT INTO users VALUES ('b', 'n', 'e', 't', '', '', 2);",
       {"b|n|e|t||"},
       "DB: Rebuilt table users: 1 of 2 rows could not be kept\n"},
      {"a duplicate key",
       "projects",
       "CREATE TABLE projects (id TEXT, name TEXT, extra TEXT);"
       "INSERT INTO projects VALUES ('p', 'first', NULL);"
       "INSERT INTO projects VALUES ('p', 'second', NULL);"
       "INSERT INTO projects VALUES ('q', 'third', NULL);",
       {"p|first", "q|third"},
       "DB: Rebuilt table projects: 1 of 3 rows could not be kept\n"},
      {"text that cannot be a row key",
       "sessions",
       "CREATE TABLE sessions (id TEXT, uuid TEXT, project_id TEXT, start_time INTEGER, "
       "end_time INTEGER, is_active INTEGER, idle_seconds INTEGER, deducted_seconds INTEGER, "
       "keyboard_events INTEGER, mouse_events INTEGER, status TEXT);"
       "INSERT INTO sessions VALUES ('5', 't', 'p', 1, 2, 0, 0, 0, 0, 0, 'pending');"
       "INSERT INTO sessions VALUES ('abc', 's', 'p', 1, 2, 0, 0, 0, 0, 0, 'pending');"
       "INSERT INTO sessions VALUES (8, 'u', 'p', 1, 2, 0, 0, 0, 0, 0, 'pending');",
       {"5|t|p|1|2|0|0|0|0|0|pending", "8|u|p|1|2|0|0|0|0|0|pending"},
       "DB: Rebuilt table sessions: 1 of 3 rows could not be kept\n"},
  };
  for (const RebuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    Database db = fresh_db();
    exec(db, std::string("DROP TABLE ") + c.table + ";" + c.old_form);
    RecordedLines lines;
    const Status status = init_schema(db);
    EXPECT_EQ(lines.err_text(), c.line);
    // The line is checked before the status so that a failed check still shows what it printed.
    ASSERT_TRUE(status.ok()) << status.error();
    for (const TableSpec& compiled : schema_tables()) {
      if (compiled.name == c.table) {
        EXPECT_EQ(table_sql(db, c.table), create_table_sql(compiled));
      }
    }
    EXPECT_EQ(rows_of(db, std::string("SELECT * FROM ") + c.table + " ORDER BY rowid"), c.rows);
    // The old table is set aside under a name ending in before_rebuild while rows are copied; none
    // may remain once the check succeeds.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%before_rebuild'"),
              "0");
    // The check is settled: a second one finds nothing to do.
    lines.clear();
    // A second check on the rebuilt file must print nothing, so a rebuild never leaves a form that
    // is rebuilt again.
    EXPECT_TRUE(init_schema(db).ok());
    EXPECT_EQ(lines.err_text(), "");
  }
}

// Fails the engine's work once, at the given step of its virtual machine.
struct EngineFault {
  // Counts the handler's calls; with a period of 1 this is one per virtual machine instruction.
  std::int64_t steps = 0;
  std::int64_t fail_at = 0;  // 0: never
  static int on_progress(void* self) {
    auto* fault = static_cast<EngineFault*>(self);
    // A nonzero return makes SQLite interrupt the running statement; steps starts at 1 after the
    // increment, so fail_at 0 never matches.
    return ++fault->steps == fault->fail_at ? 1 : 0;
  }
};

struct FaultCase {
  const char* what;
  const char* extra_row;  // added to the old table's rows
  const char* line;       // written once the rebuild is kept
};

// An engine failure at any point leaves the table either exactly as it was or wholly rebuilt,
// and the line about rows left behind is never written for a table that was kept as it was. Both
// ways of copying are covered: all rows at once, and row by row after a row key the new form cannot
// hold.
TEST_F(StoreTest, EngineFailureLeavesTheOldTableAsItWas) {
  // The NULL project_id of row 2 is lost in both cases; the extra row's key 'k' cannot be a row
  // key, so it is lost as well and the copy goes row by row, giving 2 of 4.
  const FaultCase cases[] = {
      {"rows copied at once", "", "DB: Rebuilt table sessions: 1 of 3 rows could not be kept\n"},
      {"rows copied one by one",
       "INSERT INTO sessions VALUES ('k', 'v', 'p', 1, 2, 0, 0, 0, 3, 4, 'pending', 'w');",
       "DB: Rebuilt table sessions: 2 of 4 rows could not be kept\n"},
  };
  const std::string all_rows = "SELECT * FROM sessions ORDER BY rowid";
  const std::string other_objects =
      "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name";
  const std::vector<std::string> new_rows = {"1|s|p|1|2|0|0|0|3|4|pending",
                                             "3|u|p|5|6|0|0|0|7|8|done"};
  // A copy of the untouched file, restored before each faulted run and read for the expected old
  // state.
  const std::filesystem::path original = dir / "original.db";

  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    std::filesystem::remove(original);
    {
      Database db = fresh_db();
      exec(db,
           std::string("DROP TABLE sessions;"
                       "CREATE TABLE sessions (id INTEGER, uuid TEXT, project_id TEXT, start_time "
                       "INTEGER, end_time INTEGER, is_active INTEGER, idle_seconds INTEGER, "
                       "deducted_seconds INTEGER, keyboard_events INTEGER, mouse_events INTEGER, "
                       "status TEXT, extra TEXT);"
                       "CREATE INDEX sessions_by_uuid ON sessions (uuid);"
                       "INSERT INTO sessions VALUES (1, 's', 'p', 1, 2, 0, 0, 0, 3, 4, 'pending', "
                       "'x');"
                       "INSERT INTO sessions VALUES (2, 't', NULL, 1, 2, 0, 0, 0, 3, 4, 'pending', "
                       "'y');"
                       "INSERT INTO sessions VALUES (3, 'u', 'p', 5, 6, 0, 0, 0, 7, 8, 'done', "
                       "'z');") +
               c.extra_row);
    }
    std::filesystem::copy_file(path, original);

    std::vector<std::string> old_rows;
    std::vector<std::string> old_objects;
    std::string old_sql;
    {
      auto db = open_database(original);
      ASSERT_TRUE(db.ok());
      old_rows = rows_of(*db, all_rows);
      old_objects = rows_of(*db, other_objects);
      old_sql = table_sql(*db, "sessions");
    }

    // A clean run, counting the engine's steps.
    EngineFault count;
    {
      auto db = open_database(path);
      ASSERT_TRUE(db.ok());
      // Runs the handler at every instruction, only counting, to learn how long a full run is.
      sqlite3_progress_handler(db->handle(), 1, &EngineFault::on_progress, &count);
      RecordedLines lines;
      const Status status = init_schema(*db);
      sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
      EXPECT_EQ(lines.err_text(), c.line);
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(rows_of(*db, all_rows), new_rows);
    }
    ASSERT_GT(count.steps, 0);

    // Then a failure at each of many points along the way, spread over the whole run.
    const std::int64_t stride = std::max<std::int64_t>(1, count.steps / 250);
    int kept_old = 0;
    int rebuilt = 0;
    int failed_commits = 0;
    for (std::int64_t fail_at = 1; fail_at <= count.steps; fail_at += stride) {
      SCOPED_TRACE("failing at step " + std::to_string(fail_at));
      std::filesystem::remove(path);
      std::filesystem::copy_file(original, path);
      auto db = open_database(path);
      ASSERT_TRUE(db.ok());
      EngineFault fault{0, fail_at};
      sqlite3_progress_handler(db->handle(), 1, &EngineFault::on_progress, &fault);
      RecordedLines lines;
      const Status status = init_schema(*db);
      const std::string err = lines.err_text();
      sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
      // Every injected failure must surface as a failed check and must not leave a transaction
      // open on the connection.
      ASSERT_FALSE(status.ok());
      EXPECT_FALSE(db->in_transaction());

      // The stored statement tells the two possible outcomes apart; anything in between would fail
      // both branches.
      if (table_sql(*db, "sessions") == old_sql) {
        ++kept_old;
        EXPECT_EQ(rows_of(*db, all_rows), old_rows);
        EXPECT_EQ(rows_of(*db, other_objects), old_objects);
        EXPECT_EQ(err, "");
      } else {
        ++rebuilt;
        EXPECT_EQ(table_sql(*db, "sessions"), create_table_sql(schema_tables()[2]));
        EXPECT_EQ(rows_of(*db, all_rows), new_rows);
        // The progress handler also runs once a statement has finished, so the COMMIT itself
        // can report a failure after it took effect; the rebuild then stands without its line.
        if (err.empty()) {
          ++failed_commits;
        } else {
          EXPECT_EQ(err, c.line);
        }
      }
    }
    // Only a failure reported after the COMMIT finished may drop the line, and only one failure
    // point can fall there.
    EXPECT_LE(failed_commits, 1);
    EXPECT_GT(kept_old, 0);
    EXPECT_GT(rebuilt, 0);
  }
}

// When the aside name already exists, the check fails with that name in its error and the table
// keeps its form and row.
TEST_F(StoreTest, RebuildFailsWhenItsAsideNameIsTaken) {
  Database db = fresh_db();
  exec(db,
       "DROP TABLE projects; CREATE TABLE projects (id TEXT, name TEXT, extra TEXT);"
       "INSERT INTO projects VALUES ('p', 'P', 'x');"
       "CREATE TABLE projects_before_rebuild (a);");
  const Status status = init_schema(db);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("projects_before_rebuild"), std::string::npos) << status.error();
  EXPECT_EQ(table_sql(db, "projects"), "CREATE TABLE projects (id TEXT, name TEXT, extra TEXT)");
  EXPECT_EQ(rows_of(db, "SELECT * FROM projects"), (std::vector<std::string>{"p|P|x"}));
}

// The file lacks activity_logs and has projects with id INT, so the check must both create and
// rebuild, which needs a write.
TEST_F(StoreTest, ReadOnlyFileWhoseTableNeedsARebuildReportsTheEngineError) {
  {
    Database db = fresh_db();
    exec(db, std::string("DROP TABLE projects; CREATE TABLE projects (id INT, name TEXT);"
                         "DROP TABLE activity_logs;") +
                 "INSERT INTO users VALUES ('u', 'n', 'e', 't', '', '');");
  }
  // The tests may run as root, which ignores file modes; a read-only URI stands in for a file
  // the process may not write.
  const std::filesystem::path read_only = "file:" + path.string() + "?mode=ro";
  RecordedLines lines;
  run_schema_check(read_only);
  // run_schema_check returns nothing, so the engine's message on standard error is its only
  // report.
  EXPECT_EQ(lines.err_text(), "Failed to init db: attempt to write a readonly database\n");

  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM users"), "1");
  // Neither the missing table nor any change to the users row was written through the read-only
  // connection.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'activity_logs'"), "0");
}

TEST_F(StoreTest, SchemaCheckReportsAnOpenFailure) {
  RecordedLines lines;
  // A path in a missing directory cannot be opened, which is reported; the healthy file at path
  // prints nothing.
  run_schema_check(dir / "missing" / "auth_v2.db");
  EXPECT_EQ(lines.err_text(), "Failed to init db: unable to open database file\n");
  lines.clear();
  run_schema_check(path);
  EXPECT_EQ(lines.err_text(), "");
}

}  // namespace
}  // namespace pellwick::store
