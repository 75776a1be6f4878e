#pragma once
// The reference server's own thin RAII layer over SQLite: one connection (ServerDb), prepared
// statements with positional binding (ServerStatement), and a transaction guard that rolls back
// unless committed (ServerTransaction). Separate from the desktop store's wrapper: its reads
// are lenient (a NULL reads as 0 or "") and a step error is kept on the statement.
// Not thread-safe: the owner serialises access.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pellwick::server {

struct ServerDbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct ServerStatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

class ServerStatement {
 public:
  explicit ServerStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}

  // Binding indices start at 1, as in SQL text (?1, ?2, ...).
  ServerStatement& bind(int index, std::string_view text);
  ServerStatement& bind(int index, std::int64_t value);
  ServerStatement& bind(int index, std::optional<std::int64_t> value);
  ServerStatement& bind_null(int index);

  // Makes the statement ready to run again with fresh bindings.
  void reset();

  // True while a row is available; an error ends the iteration and is kept in error().
  bool step();
  // Runs a statement that returns no rows; the error text on failure.
  Status run();

  std::int64_t column_int(int index) const;
  std::optional<std::int64_t> column_optional_int(int index) const;
  std::string column_text(int index) const;
  std::optional<std::string> column_optional_text(int index) const;

  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<sqlite3_stmt, ServerStatementFinalizer> stmt_;
  std::string error_;
};

class ServerDb {
 public:
  // Opens or creates the file, with WAL journaling and a busy timeout. The file and its
  // companions are the owner's alone (0600).
  static Result<ServerDb> open(const std::filesystem::path& path);

  Result<ServerStatement> prepare(std::string_view sql);
  // Runs one or more statements without parameters.
  Status exec(std::string_view sql);
  std::int64_t changes() const { return sqlite3_changes64(db_.get()); }

 private:
  explicit ServerDb(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, ServerDbCloser> db_;
};

// Begins an immediate transaction; the destructor rolls back unless commit() succeeded.
class ServerTransaction {
 public:
  explicit ServerTransaction(ServerDb& db);
  ~ServerTransaction();
  ServerTransaction(const ServerTransaction&) = delete;
  ServerTransaction& operator=(const ServerTransaction&) = delete;

  bool began() const { return began_; }
  Status commit();

 private:
  ServerDb& db_;
  bool began_ = false;
  bool done_ = false;
};

}  // namespace pellwick::server
