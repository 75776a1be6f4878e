/*
 * Thin SQLite wrappers. A statement binds positional values and returns itself, so binds chain;
 * step() keeps any failure on the statement, and run() turns that kept failure into a Status.
 * Column reads turn NULL into 0 or an empty string unless the optional readers are used.
 * ServerDb::open calls make_database_private before opening, then sets a busy timeout, WAL and
 * foreign keys. ServerTransaction begins in its constructor and rolls back in its destructor
 * unless commit() succeeded.
 */
#include "server_db.h"

#include "data_files.h"

namespace pellwick::server {

ServerStatement& ServerStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string behind the view may die
  // right after bind. The explicit size means the text needs no terminator.
  sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

ServerStatement& ServerStatement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_.get(), index, value);
  return *this;
}

ServerStatement& ServerStatement::bind(int index, std::optional<std::int64_t> value) {
  // An empty optional binds SQL NULL, so nullable columns such as end_time round-trip.
  if (value) return bind(index, *value);
  return bind_null(index);
}

ServerStatement& ServerStatement::bind_null(int index) {
  sqlite3_bind_null(stmt_.get(), index);
  return *this;
}

void ServerStatement::reset() {
  sqlite3_reset(stmt_.get());
  // Clearing sets every parameter back to NULL, so a parameter left unbound on the next use cannot
  // keep the previous run's value.
  sqlite3_clear_bindings(stmt_.get());
  // A failure from the last use would otherwise make the next run() fail.
  error_.clear();
}

bool ServerStatement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  // step() only sets error_ and never clears it, so it stays until reset(). The message is read
  // from the connection at once, before another call on it replaces the text.
  if (rc != SQLITE_DONE) error_ = sqlite3_errmsg(sqlite3_db_handle(stmt_.get()));
  return false;
}

Status ServerStatement::run() {
  // Drains every row until DONE or an error; any rows produced are discarded.
  while (step()) {
  }
  if (!error_.empty()) return make_error(error_);
  return ok_status();
}

std::int64_t ServerStatement::column_int(int index) const {
  return sqlite3_column_int64(stmt_.get(), index);
}

std::optional<std::int64_t> ServerStatement::column_optional_int(int index) const {
  // The type is checked first because column_int reads NULL as 0, which is indistinguishable from
  // a stored 0.
  if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return std::nullopt;
  return column_int(index);
}

std::string ServerStatement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_.get(), index);
  // A NULL column yields "". The byte count is read after the text, so it measures the UTF-8 form
  // just fetched.
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), index)));
}

std::optional<std::string> ServerStatement::column_optional_text(int index) const {
  if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return std::nullopt;
  return column_text(index);
}

Result<ServerDb> ServerDb::open(const std::filesystem::path& path) {
  if (auto st = make_database_private(path); !st) return make_error(st.error());
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before checking rc so the handle is closed on every return path, including a failed
  // open that still allocated one.
  ServerDb db(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    return make_error(raw ? sqlite3_errmsg(raw) : "out of memory opening the database");
  }
  // A locked database is waited on for up to 5 s before SQLITE_BUSY, which also covers BEGIN
  // IMMEDIATE.
  sqlite3_busy_timeout(raw, 5000);
  // foreign_keys is per connection; the schema's ON DELETE CASCADE clauses act only because of it.
  if (auto st = db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                        "PRAGMA foreign_keys=ON;");
      !st) {
    return make_error(st.error());
  }
  return db;
}

Result<ServerStatement> ServerDb::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // Passing the size avoids needing a terminator. The tail pointer is ignored, so only the first
  // statement in sql is prepared.
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // Wrapped before the rc check so a partially prepared statement is still finalized.
  ServerStatement stmt(raw);
  if (rc != SQLITE_OK) return make_error(sqlite3_errmsg(db_.get()));
  return stmt;
}

Status ServerDb::exec(std::string_view sql) {
  // Copied because sqlite3_exec needs terminated text, which a string_view may lack.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  // The error message belongs to SQLite; it is freed with sqlite3_free on every path, after
  // make_error has read it.
  std::unique_ptr<char, decltype(&sqlite3_free)> owned(message, &sqlite3_free);
  if (rc != SQLITE_OK) return make_error(message ? message : sqlite3_errstr(rc));
  return ok_status();
}

ServerTransaction::ServerTransaction(ServerDb& db) : db_(db) {
  // IMMEDIATE takes the write lock at the start, so writes inside cannot later hit a busy lock
  // part-way through. A failed begin leaves began_ false; callers must check began().
  began_ = db_.exec("BEGIN IMMEDIATE").ok();
}

ServerTransaction::~ServerTransaction() {
  // done_ is set only by a successful commit, so a failed commit is rolled back here too. Rollback
  // errors are ignored.
  if (began_ && !done_) (void)db_.exec("ROLLBACK");
}

Status ServerTransaction::commit() {
  if (!began_) return make_error("transaction not started");
  auto st = db_.exec("COMMIT");
  if (st) done_ = true;
  return st;
}

}  // namespace pellwick::server
