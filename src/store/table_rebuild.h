#pragma once
// Rebuilding one table of the local database in its compiled form while keeping its rows.
// Used by the start-up schema check on its own connection; main thread, before any other store
// operation.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "store/database.h"
#include "store/schema.h"

namespace pellwick::store {

// `name` as an SQL identifier: in double quotes, each double quote inside doubled.
std::string quote_identifier(std::string_view name);

// True when `a` and `b` are equal with the letters A to Z folded to a to z; every other byte
// must be identical.
bool equal_ascii_case_insensitive(std::string_view a, std::string_view b);

// How many rows of the old table the new form took, and how many it could not hold.
struct RebuildCount {
  std::int64_t kept = 0;
  std::int64_t not_held = 0;
};

// Replaces the existing table `table.name`, whose columns are `found` (name, declared type)
// and differ from `table`, by the table that create_table_sql(table) makes, in one
// transaction: the old table is renamed aside to "<name>_before_rebuild", the new one is
// created under the real name, every old row is copied by the columns both forms share (names
// compared as the engine compares identifiers, ASCII case folded), and the old table is
// dropped. A column of the new form that the old one lacks takes its default. A row that the
// new form cannot hold (a NOT NULL column without default left empty, a value the column's
// constraints refuse, a duplicate key) is left out and counted in not_held.
// Any other engine error ends the rebuild with that error and rolls the transaction back, so
// the old table stays exactly as it was. `found` must not be empty (an existing table).
Result<RebuildCount> rebuild_table_keeping_rows(
    Database& db, const TableSpec& table,
    const std::vector<std::pair<std::string, std::string>>& found);

}  // namespace pellwick::store
