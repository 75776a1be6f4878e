#pragma once
// SQLite connections and statements, and the strict rules for binding and reading values.
// Most callers open a connection per operation with open_database, run their statements and
// let the Database go out of scope, on success and on failure alike; the few that query every
// second keep theirs between calls, holding no statement in between.
//
// Threads: a Database and its Statements belong to one thread at a time (the engine runs in
// multi-thread mode, without a per-connection mutex). Different threads open their own
// connections to the same file; the engine's file locking and the busy timeout serialise them.
//
// Errors are the engine's own texts (sqlite3_errmsg) or, for the checks done here, a short
// text naming the column or the parameter count.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace pellwick::store {

// How long each statement waits for a lock held by another connection.
inline constexpr int kBusyTimeoutMs = 5000;

struct SqliteCloser {
  void operator()(sqlite3* db) const noexcept;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept;
};

// A value bound to a numbered parameter (?1, ?2, ...): NULL, a 64-bit integer (booleans bind
// as 1 or 0) or text. Text is not copied: the viewed characters must outlive the bind call
// and the statement's run (bound with SQLITE_TRANSIENT, so only the bind call in practice).
class Param {
 public:
  Param(std::nullptr_t) : value_(std::monostate{}) {}           // NOLINT
  Param(std::int64_t v) : value_(v) {}                          // NOLINT
  Param(int v) : value_(std::int64_t{v}) {}                     // NOLINT
  Param(bool v) : value_(std::int64_t{v ? 1 : 0}) {}            // NOLINT
  Param(std::string_view v) : value_(v) {}                      // NOLINT
  Param(const std::string& v) : value_(std::string_view(v)) {}  // NOLINT
  Param(const char* v) : value_(std::string_view(v)) {}         // NOLINT
  // NULL when absent.
  Param(const std::optional<std::int64_t>& v)  // NOLINT
      : value_(v ? Value(*v) : Value(std::monostate{})) {}
  Param(const std::optional<std::string>& v)  // NOLINT
      : value_(v ? Value(std::string_view(*v)) : Value(std::monostate{})) {}

  using Value = std::variant<std::monostate, std::int64_t, std::string_view>;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// A prepared statement. Move-only; finalized on destruction.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

  // Binds `params` to ?1..?N in order. The count must equal the statement's parameter count;
  // a mismatch is an error and nothing is bound.
  Status bind_all(std::span<const Param> params);
  Status bind_all(std::initializer_list<Param> params) {
    return bind_all(std::span<const Param>(params.begin(), params.size()));
  }

  // Steps once: true when a row is ready, false when the statement has run to its end.
  Result<bool> step();

  // Runs the statement to its end, calling on_row(const Statement&) with each row. on_row
  // reads the row's columns (it must not step, reset or rebind the statement) and returns
  // Status, or nothing when it cannot fail. The first step error, or the first error on_row
  // returns, stops the run and is given back as it is; no later row is read.
  template <typename OnRow>
  Status for_each_row(OnRow&& on_row) {
    for (;;) {
      auto row = step();
      if (!row) return std::move(row).take_error();
      if (!*row) return ok_status();
      if constexpr (std::is_void_v<std::invoke_result_t<OnRow&, const Statement&>>) {
        on_row(std::as_const(*this));
      } else {
        Status read = on_row(std::as_const(*this));
        if (!read) return read;
      }
    }
  }

  // Runs the statement to its end through for_each_row and gives every row, in order, as
  // read_row(const Statement&) reads it into a Result<T>. The first step error or read_row
  // error is the error.
  template <typename ReadRow>
  auto collect(ReadRow&& read_row) {
    using Row = std::remove_cvref_t<
        decltype(std::declval<std::invoke_result_t<ReadRow&, const Statement&>>().value())>;
    std::vector<Row> rows;
    Status read = for_each_row([&](const Statement& row) -> Status {
      auto value = read_row(row);
      if (!value) return std::move(value).take_error();
      rows.push_back(std::move(*value));
      return ok_status();
    });
    if (!read) return Result<std::vector<Row>>(std::move(read).take_error());
    return Result<std::vector<Row>>(std::move(rows));
  }

  // Strict column reads of the current row (index from 0):
  // text: must hold text (NULL, numbers and blobs are errors);
  Result<std::string> column_text(int index) const;
  // integer: must hold an integer (NULL, reals, text and blobs are errors);
  Result<std::int64_t> column_int64(int index) const;
  // optional integer: NULL is absent, an integer its value, anything else an error;
  Result<std::optional<std::int64_t>> column_optional_int64(int index) const;
  // optional text: NULL is absent, text its value, anything else an error;
  Result<std::optional<std::string>> column_optional_text(int index) const;
  // flag: an integer, true when not 0; anything else an error.
  Result<bool> column_flag(int index) const;

  // Rewinds the statement so it can run again; bindings stay until bind_all replaces them.
  void reset();

  int parameter_count() const;
  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt_;
};

namespace detail {
// Not constexpr: a column_index that reaches it does not compile.
inline void column_not_in_select_list() {}
}  // namespace detail

// The position (from 0) of `name` in `columns`, a SELECT list of plain column names separated
// by commas, for reading a row by the same list that selected it. Compile time only; a name
// that is not in the list does not compile.
consteval int column_index(std::string_view columns, std::string_view name) {
  int index = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = columns.find(',', start);
    std::string_view item = columns.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\n')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\n')) item.remove_suffix(1);
    if (item == name) return index;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
    ++index;
  }
  detail::column_not_in_select_list();
  return -1;
}

// An open connection. Move-only; closed on destruction (sqlite3_close_v2).
class Database {
 public:
  Database() = default;
  explicit Database(sqlite3* db) : db_(db) {}

  // Prepares `sql` (one statement).
  Result<Statement> prepare(std::string_view sql);
  // Prepares `sql` and binds `params` (count checked before anything runs).
  Result<Statement> query(std::string_view sql, std::initializer_list<Param> params = {});
  // Prepares, binds and runs `sql` to its end; gives the number of rows it changed
  // (sqlite3_changes64 right after the run). The count is meaningful for INSERT, UPDATE and
  // DELETE only: after any other statement the engine still reports the last such count.
  Result<std::int64_t> execute(std::string_view sql, std::initializer_list<Param> params = {});

  // True while an explicit transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;
  // The engine's text for the connection's latest error.
  std::string last_error() const;
  sqlite3* handle() const { return db_.get(); }

 private:
  std::unique_ptr<sqlite3, SqliteCloser> db_;
};

// Opens (creating when missing) the database file at `path`:
// - the path must be valid UTF-8 without NUL characters, else the error "invalid path: ...";
// - flags read-write, create, URI file names accepted, no per-connection mutex;
// - extended result codes on, busy timeout kBusyTimeoutMs.
// The first failing step is the error. A file that is not a database opens fine and fails
// at its first statement.
Result<Database> open_database(const std::filesystem::path& path);

// A write transaction that rolls back unless committed.
// begin() executes "BEGIN IMMEDIATE" (waiting up to the busy timeout for another writer); when
// that fails but left the connection inside a transaction (an interrupt reported after the BEGIN
// took effect) it executes "ROLLBACK", so a failed begin never leaves a transaction open.
// commit() executes "COMMIT"; when that fails while the connection is still inside the
// transaction it executes "ROLLBACK" (its failure ignored) and gives the COMMIT's error.
// Destroying an uncommitted guard executes "ROLLBACK" when the connection is still inside a
// transaction, ignoring its failure. The Database must outlive it.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);
  // A read transaction: "BEGIN" (deferred), so that reads share one lock of the file and see
  // one state of it. For reads only: a write inside it could fail at once with "database is
  // locked" while another connection writes (the engine refuses that upgrade, as it could
  // deadlock). The same guard: commit() ends it, destruction rolls it back.
  static Result<Transaction> begin_read(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Status commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  void rollback_if_open() noexcept;
  Database* db_;
};

}  // namespace pellwick::store
