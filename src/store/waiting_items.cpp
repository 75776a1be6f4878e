#include "store/waiting_items.h"

#include <utility>

#include "store/database.h"

namespace pellwick::store {

Result<std::int64_t> count_waiting_items(const std::filesystem::path& path) {
  Result<Database> db = open_database(path);
  if (!db) return std::move(db).take_error();
  // One statement, so one read lock and at most one busy wait.
  Result<Statement> stmt = db->query(
      "SELECT (SELECT COUNT(*) FROM sessions WHERE status = 'pending') + "
      "(SELECT COUNT(*) FROM pending_screenshots)");
  if (!stmt) return std::move(stmt).take_error();
  Result<bool> row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return make_error("no count");
  return stmt->column_int64(0);
}

}  // namespace pellwick::store
