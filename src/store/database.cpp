/*
 * Implements the binding and strict reading rules of store/database.h over the SQLite C API.
 * open_database makes the connection, prepare wraps each compiled statement, query adds a checked
 * bind, and execute drives the statement through for_each_row before reading sqlite3_changes64.
 * Column reads check the engine's storage type first and turn a mismatch into an error naming the
 * column and both types. The Transaction guards run BEGIN, COMMIT and ROLLBACK through execute,
 * and use in_transaction to decide whether a rollback is still needed.
 */
#include "store/database.h"

#include <string>

#include "common/utf8.h"

namespace pellwick::store {
namespace {

// Reads the connection's latest error text, so it must be called before anything else runs on that
// connection.
Error engine_error(sqlite3* db) { return make_error(sqlite3_errmsg(db)); }

// Gives the storage type's name for error texts; SQLITE_NULL and any other code both read "null".
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

// Gives, for example, "invalid column type at index 2 (end_time): expected integer, found null"; a
// null column name is shown as "?".
Error column_type_error(sqlite3_stmt* stmt, int index, const char* expected) {
  const char* name = sqlite3_column_name(stmt, index);
  return make_error("invalid column type at index " + std::to_string(index) + " (" +
                    (name ? name : "?") + "): expected " + expected + ", found " +
                    type_name(sqlite3_column_type(stmt, index)));
}

// The byte count is taken after the text pointer so that it measures that same text. Copying by
// size keeps any embedded NUL characters, and a null pointer gives an empty string.
std::string read_text(sqlite3_stmt* stmt, int index) {
  const unsigned char* text = sqlite3_column_text(stmt, index);
  const int size = sqlite3_column_bytes(stmt, index);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
void StatementFinalizer::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

void Statement::reset() { sqlite3_reset(stmt_.get()); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_.get()); }

// The count is compared before any bind, so a mismatch leaves the earlier bindings as they were.
Status Statement::bind_all(std::span<const Param> params) {
  sqlite3_stmt* stmt = stmt_.get();
  const int expected = parameter_count();
  if (static_cast<std::size_t>(expected) != params.size()) {
    return make_error("wrong number of parameters: the statement takes " +
                      std::to_string(expected) + ", " + std::to_string(params.size()) + " given");
  }
  // SQLite numbers its parameters from 1, so the first Param goes to ?1.
  int index = 1;
  for (const Param& param : params) {
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<std::int64_t>(&param.value())) {
      rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* t = std::get_if<std::string_view>(&param.value())) {
      // With SQLITE_TRANSIENT the engine takes its own copy during this call.
      rc = sqlite3_bind_text64(stmt, index, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK) return engine_error(sqlite3_db_handle(stmt));
    ++index;
  }
  return ok_status();
}

// Any code other than a row or the end becomes an error, including SQLITE_BUSY after the busy
// timeout.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return engine_error(sqlite3_db_handle(stmt_.get()));
}

Result<std::string> Statement::column_text(int index) const {
  sqlite3_stmt* stmt = stmt_.get();
  // The type is checked first because sqlite3_column_int64 and sqlite3_column_text would otherwise
  // convert the value silently.
  if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) {
    return column_type_error(stmt, index, "text");
  }
  return read_text(stmt, index);
}

Result<std::int64_t> Statement::column_int64(int index) const {
  sqlite3_stmt* stmt = stmt_.get();
  if (sqlite3_column_type(stmt, index) != SQLITE_INTEGER) {
    return column_type_error(stmt, index, "integer");
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
}

Result<std::optional<std::int64_t>> Statement::column_optional_int64(int index) const {
  sqlite3_stmt* stmt = stmt_.get();
  const int type = sqlite3_column_type(stmt, index);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (type != SQLITE_INTEGER) return column_type_error(stmt, index, "integer or null");
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt, index));
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  sqlite3_stmt* stmt = stmt_.get();
  const int type = sqlite3_column_type(stmt, index);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return column_type_error(stmt, index, "text or null");
  return std::optional<std::string>(read_text(stmt, index));
}

Result<bool> Statement::column_flag(int index) const {
  auto value = column_int64(index);
  // Any non-zero integer counts as true, so 2 gives true; a NULL is an error, as in column_int64.
  if (!value) return std::move(value).take_error();
  return *value != 0;
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  // The handle is wrapped before rc is checked, so a statement the engine returned is finalized on
  // every path.
  Statement stmt(raw);
  if (rc != SQLITE_OK) return engine_error(db_.get());
  // SQLITE_OK with no statement means the text held only whitespace or comments.
  if (raw == nullptr) return make_error("empty statement");
  return stmt;
}

Result<Statement> Database::query(std::string_view sql, std::initializer_list<Param> params) {
  auto stmt = prepare(sql);
  if (!stmt) return stmt;
  auto bound = stmt->bind_all(params);
  if (!bound) return std::move(bound).take_error();
  return stmt;
}

Result<std::int64_t> Database::execute(std::string_view sql, std::initializer_list<Param> params) {
  auto stmt = query(sql, params);
  if (!stmt) return std::move(stmt).take_error();
  // The empty row callback steps until SQLITE_DONE, discarding any rows the statement yields.
  if (Status ran = stmt->for_each_row([](const Statement&) {}); !ran) {
    return std::move(ran).take_error();
  }
  // The count is read at once, before another statement on the connection can replace it.
  return static_cast<std::int64_t>(sqlite3_changes64(db_.get()));
}

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

std::string Database::last_error() const { return sqlite3_errmsg(db_.get()); }

Result<Database> open_database(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // c_str() would end at the first NUL, so such a path would open a different, shorter name.
  if (native.find('\0') != std::string::npos) {
    return make_error("invalid path: contains a NUL character");
  }
  if (!is_valid_utf8(native)) return make_error("invalid path: not valid UTF-8");

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      native.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // sqlite3_open_v2 usually returns a handle even on failure, and the deleter closes it on every
  // return below. raw is null only when memory ran out.
  Database db(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) {
    if (raw == nullptr) return make_error("out of memory");
    return engine_error(raw);
  }
  if (sqlite3_extended_result_codes(raw, 1) != SQLITE_OK) return engine_error(raw);
  if (sqlite3_busy_timeout(raw, kBusyTimeoutMs) != SQLITE_OK) return engine_error(raw);
  return db;
}

Result<Transaction> Transaction::begin(Database& db) {
  // Every transaction of the store writes. Taking the write lock at the start lets the busy
  // timeout wait for another connection's write; a deferred one that read first could not
  // wait for it (the engine refuses that upgrade at once, as it could deadlock).
  auto begun = db.execute("BEGIN IMMEDIATE");
  if (!begun) {
    // An interrupt can be reported after the BEGIN already took effect; no transaction may
    // outlive a failed begin.
    if (db.in_transaction()) (void)db.execute("ROLLBACK");
    return std::move(begun).take_error();
  }
  return Transaction(db);
}

Result<Transaction> Transaction::begin_read(Database& db) {
  auto begun = db.execute("BEGIN");
  if (!begun) {
    if (db.in_transaction()) (void)db.execute("ROLLBACK");
    return std::move(begun).take_error();
  }
  return Transaction(db);
}

Transaction::~Transaction() { rollback_if_open(); }

// Clearing db_ makes a later commit report "already finished" and makes the destructor do nothing;
// a moved-from guard also has a null db_.
void Transaction::rollback_if_open() noexcept {
  if (db_ != nullptr && db_->in_transaction()) {
    (void)db_->execute("ROLLBACK");
  }
  db_ = nullptr;
}

Status Transaction::commit() {
  if (db_ == nullptr) return make_error("transaction already finished");
  auto committed = db_->execute("COMMIT");
  if (!committed) {
    // COMMIT can fail with the transaction still open, for example while busy, so it is rolled
    // back here rather than left behind.
    rollback_if_open();
    return std::move(committed).take_error();
  }
  db_ = nullptr;
  return ok_status();
}

}  // namespace pellwick::store
