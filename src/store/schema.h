#pragma once
// The compiled schema of the local database and the start-up check that rebuilds every table
// whose columns differ from it. There is no schema version: a mismatching table is rebuilt in
// its compiled form, keeping every row the new form can hold (see table_rebuild.h).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "store/database.h"

namespace pellwick::store {

struct ColumnSpec {
  std::string_view name;
  std::string_view definition;  // written after the name in CREATE TABLE
  std::string_view base_type;   // the type name the engine reports: first word of definition
};

struct TableSpec {
  std::string_view name;
  std::span<const ColumnSpec> columns;
  std::optional<std::string_view> constraint;  // e.g. "PRIMARY KEY (id)"
};

// users, projects, sessions, pending_screenshots, activity_logs, session_owners,
// imported_sessions, in this order.
std::span<const TableSpec> schema_tables();

// The CREATE TABLE text of `table`, e.g.
// "CREATE TABLE projects (id TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (id))".
std::string create_table_sql(const TableSpec& table);

// (column name, declared type) of one row of "PRAGMA table_info(...)": columns 1 and 2, both
// read as text (a column without a declared type reads as empty text).
Result<std::pair<std::string, std::string>> table_column_row(const Statement& row);

// Checks the six tables in schema order and rebuilds each that differs, then makes sure the
// trigger that records each new session's owner and the two indexes on sessions (by project
// and start time; active sessions by project) exist. A stored trigger of that name whose text
// differs from the compiled one (another build's, or one that names a table no longer there)
// is made again, with the standard-output line "DB: Made the trigger <name> again"; no
// rebuild rewrites or drops a trigger or index of the other tables. A table is kept when
// it exists, has exactly as many columns as its TableSpec, and every ColumnSpec has a column with
// the same name (byte for byte) and a declared type equal to the base type under ASCII case
// folding; column order and everything beyond the type name are not compared.
// A missing table is created ("DROP TABLE IF EXISTS", then the CREATE TABLE). An existing one
// that differs is rebuilt in one transaction with its rows carried over by the shared columns;
// when the new form cannot hold some of them, one standard-error line says how many:
// "DB: Rebuilt table <name>: <n> of <total> rows could not be kept". A failed rebuild leaves
// that table exactly as it was.
// Runs "PRAGMA foreign_keys = OFF" first and "PRAGMA foreign_keys = ON" last. The first error
// ends it: tables before it keep what was done to them, later ones are not checked.
// Call once at start-up on the main thread, before any other store operation.
Status init_schema(Database& db);

// The start-up step: open_database(path), init_schema, close. On failure writes
// "Failed to init db: <error>" as one line to standard error and returns; nothing else is
// reported.
void run_schema_check(const std::filesystem::path& path);

}  // namespace pellwick::store
