#include "store/table_rebuild.h"

#include <sqlite3.h>

namespace pellwick::store {
namespace {

std::string join_quoted(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += quote_identifier(name);
  }
  return out;
}

std::string numbered_parameters(std::size_t count) {
  std::string out;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i > 1) out += ", ";
    out += '?';
    out += std::to_string(i);
  }
  return out;
}

// True for the outcomes of one INSERT that mean the new form cannot hold the row: a
// constraint refused it, or a value cannot live in the rowid column. The engine backs out
// that one statement and the transaction goes on.
bool row_not_held(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH;
}

Result<std::int64_t> count_rows(Database& db, const std::string& table) {
  auto stmt = db.query("SELECT count(*) FROM " + quote_identifier(table));
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return make_error("no row count for " + table);
  return stmt->column_int64(0);
}

// Copies every row of `from` into `to` by `columns`, one INSERT per row, so that each row the
// new form refuses, whatever the reason, is skipped and counted.
Result<RebuildCount> copy_rows_one_by_one(Database& db, const std::string& from,
                                          const std::string& to,
                                          const std::vector<std::string_view>& columns) {
  RebuildCount count;
  const std::string list = join_quoted(columns);
  auto select = db.query("SELECT " + list + " FROM " + quote_identifier(from));
  if (!select) return std::move(select).take_error();
  auto insert = db.prepare("INSERT INTO " + quote_identifier(to) + " (" + list + ") VALUES (" +
                           numbered_parameters(columns.size()) + ")");
  if (!insert) return std::move(insert).take_error();
  sqlite3_stmt* in = insert->handle();
  const int width = static_cast<int>(columns.size());
  Status copied = select->for_each_row([&](const Statement& row) -> Status {
    for (int i = 0; i < width; ++i) {
      if (sqlite3_bind_value(in, i + 1, sqlite3_column_value(row.handle(), i)) != SQLITE_OK) {
        return make_error(db.last_error());
      }
    }
    const int rc = sqlite3_step(in);
    if (rc == SQLITE_DONE) {
      ++count.kept;
    } else if (row_not_held(rc)) {
      ++count.not_held;
    } else {
      std::string error = db.last_error();
      sqlite3_reset(in);
      return make_error(std::move(error));
    }
    sqlite3_reset(in);
    return ok_status();
  });
  if (!copied) return std::move(copied).take_error();
  return count;
}

// Copies every row of `from` into `to` by `columns`. One INSERT OR IGNORE ... SELECT does it
// in the usual case, skipping each row that a constraint refuses. A value that cannot live in
// the rowid column is not a constraint: the engine stops that statement, and the rows it had
// already written stay unless taken back, so the statement runs under a savepoint that is
// rolled back before the rows are copied one at a time.
Result<RebuildCount> copy_rows(Database& db, const std::string& from, const std::string& to,
                               const std::vector<std::string_view>& columns) {
  auto total = count_rows(db, from);
  if (!total) return std::move(total).take_error();
  if (columns.empty()) {
    // Nothing in common: no row can carry anything over. Every table of the schema has a
    // NOT NULL column without default, so the new form could hold none of them anyway.
    return RebuildCount{0, *total};
  }
  const std::string list = join_quoted(columns);
  if (auto saved = db.execute("SAVEPOINT copy_rows"); !saved) return std::move(saved).take_error();
  auto copied = db.execute("INSERT OR IGNORE INTO " + quote_identifier(to) + " (" + list +
                           ") SELECT " + list + " FROM " + quote_identifier(from));
  if (copied) {
    if (auto released = db.execute("RELEASE copy_rows"); !released) {
      return std::move(released).take_error();
    }
    return RebuildCount{*copied, *total - *copied};
  }
  const bool type_mismatch = (sqlite3_extended_errcode(db.handle()) & 0xff) == SQLITE_MISMATCH;
  // Going on is sound only inside the transaction that still holds the old table.
  if (!type_mismatch || !db.in_transaction()) return std::move(copied).take_error();
  if (auto back = db.execute("ROLLBACK TO copy_rows"); !back) return std::move(back).take_error();
  if (auto released = db.execute("RELEASE copy_rows"); !released) {
    return std::move(released).take_error();
  }
  return copy_rows_one_by_one(db, from, to, columns);
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

Result<RebuildCount> rebuild_table_keeping_rows(
    Database& db, const TableSpec& table,
    const std::vector<std::pair<std::string, std::string>>& found) {
  const std::string name(table.name);
  const std::string aside = name + "_before_rebuild";
  std::vector<std::string_view> shared;
  for (const ColumnSpec& column : table.columns) {
    for (const auto& found_column : found) {
      if (equal_ascii_case_insensitive(found_column.first, column.name)) {
        shared.push_back(column.name);
        break;
      }
    }
  }

  // Renaming rewrites every trigger and view that names the table to name the aside copy
  // instead, which is then dropped: an insert into a table whose trigger names the old users
  // table would fail from then on. The engine's older way renames the table alone and checks
  // no other part of the schema, so that a trigger that is already broken cannot stop the
  // rebuild either. Triggers on the rebuilt table itself go with the aside copy; the schema
  // check makes its own again after the tables.
  if (auto legacy = db.execute("PRAGMA legacy_alter_table = ON"); !legacy) {
    return std::move(legacy).take_error();
  }
  // After an early return; the connection is the schema check's own and closes soon after.
  struct LegacyOff {
    Database& db;
    bool done = false;
    ~LegacyOff() {
      if (!done) (void)db.execute("PRAGMA legacy_alter_table = OFF");
    }
  } legacy_off{db};
  // The guard rolls everything back on any early return, restoring the old table.
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::move(transaction).take_error();
  // The new table is created under the real name with the compiled statement text, so the
  // stored schema reads exactly as on a fresh file.
  if (auto renamed = db.execute("ALTER TABLE " + quote_identifier(name) + " RENAME TO " +
                                quote_identifier(aside));
      !renamed) {
    return std::move(renamed).take_error();
  }
  if (auto created = db.execute(create_table_sql(table)); !created) {
    return std::move(created).take_error();
  }
  auto count = copy_rows(db, aside, name, shared);
  if (!count) return count;
  if (auto dropped = db.execute("DROP TABLE " + quote_identifier(aside)); !dropped) {
    return std::move(dropped).take_error();
  }
  // Back to the engine's usual way before the commit, so that a failure to switch is the
  // rebuild's failure and leaves the old table.
  if (auto usual = db.execute("PRAGMA legacy_alter_table = OFF"); !usual) {
    return std::move(usual).take_error();
  }
  legacy_off.done = true;
  if (auto committed = transaction->commit(); !committed) {
    return std::move(committed).take_error();
  }
  return count;
}

}  // namespace pellwick::store
