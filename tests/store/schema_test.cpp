#include "store/schema.h"

#include <gtest/gtest.h>

#include "store_test_support.h"

namespace pellwick::store {
namespace {

using testing::StoreTest;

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
  while (*stmt->step()) {
    ASSERT_LT(i, schema_tables().size());
    EXPECT_EQ(*stmt->column_text(0), kTableNames[i]);
    EXPECT_EQ(*stmt->column_text(1), create_table_sql(schema_tables()[i]));
    ++i;
  }
  EXPECT_EQ(i, 5u);
  EXPECT_EQ(create_table_sql(schema_tables()[1]),
            "CREATE TABLE projects (id TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (id))");
}

struct SchemaCase {
  const char* what;
  const char* table;
  const char* create;  // replaces the table before the check
  bool kept;
};

TEST_F(StoreTest, SchemaCheckKeepsOrRebuildsEachTable) {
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
    exec(db, std::string("DROP TABLE ") + c.table + ";" + c.create + ";" + kOneRowEach);
    ASSERT_TRUE(init_schema(db).ok());
    for (const char* table : kTableNames) {
      const bool expect_rows = c.kept || std::string(table) != c.table;
      EXPECT_EQ(scalar(db, std::string("SELECT count(*) FROM ") + table), expect_rows ? "1" : "0")
          << table;
    }
    if (!c.kept) {
      for (const TableSpec& table_spec : schema_tables()) {
        if (table_spec.name != c.table) continue;
        EXPECT_EQ(
            scalar(db, std::string("SELECT sql FROM sqlite_master WHERE name = '") + c.table + "'"),
            create_table_sql(table_spec));
      }
    }
  }
}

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
  ::testing::internal::CaptureStderr();
  run_schema_check(read_only);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to init db: attempt to write a readonly database\n");

  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM users"), "1");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'activity_logs'"), "0");
}

TEST_F(StoreTest, SchemaCheckReportsAnOpenFailure) {
  ::testing::internal::CaptureStderr();
  run_schema_check(dir / "missing" / "auth_v2.db");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to init db: unable to open database file\n");
  ::testing::internal::CaptureStderr();
  run_schema_check(path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace pellwick::store
