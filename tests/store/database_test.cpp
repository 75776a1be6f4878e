/*
 * Tests the SQLite wrapper in store/database.h against files in StoreTest's directory. It covers
 * opening, parameter binding, strictly typed column reads, row runs that stop at the first error,
 * column_index at compile time, and transactions that roll back, fail without leaving a
 * transaction open, or block a second connection. The support header's exec and scalar run setup
 * SQL and read one result as text.
 */
#include "store/database.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store_test_support.h"

namespace pellwick::store {
namespace {

using testing::StoreTest;

TEST_F(StoreTest, OpenRefusesPathsThatAreNotUtf8OrHoldNul) {
  // Byte 0xff cannot occur in UTF-8. The second name holds a NUL at index 3 and is 7 bytes long.
  EXPECT_FALSE(open_database(dir / std::string("bad\xff.db")).ok());
  EXPECT_FALSE(open_database(dir / std::string("bad\0.db", 7)).ok());
  // The NUL path must not be cut short to "bad" and created under that name.
  EXPECT_FALSE(std::filesystem::exists(dir / "bad"));
}

TEST_F(StoreTest, OpenCreatesTheFileAndFailsInAMissingDirectory) {
  ASSERT_TRUE(open_database(path).ok());
  EXPECT_TRUE(std::filesystem::exists(path));
  auto missing = open_database(dir / "no" / "such.db");
  ASSERT_FALSE(missing.ok());
  // The failure carries SQLite's own message.
  EXPECT_EQ(missing.error(), "unable to open database file");
}

// A file of 4096 'x' bytes still opens, because SQLite reads the header only when the first
// statement needs it.
TEST_F(StoreTest, NotADatabaseFailsAtTheFirstStatement) {
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(std::string(4096, 'x').c_str(), f);
    std::fclose(f);
  }
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  auto r = db->execute("SELECT 1 FROM sqlite_master");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "file is not a database");
}

TEST_F(StoreTest, ParameterCountMustMatchBeforeAnythingRuns) {
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  exec(*db, "CREATE TABLE t (a INTEGER)");
  for (auto params : {std::initializer_list<Param>{}, std::initializer_list<Param>{1, 2}}) {
    auto r = db->execute("INSERT INTO t (a) VALUES (?1)", params);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("parameters"), std::string::npos) << r.error();
  }
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM t"), "0");
  auto r = db->execute("INSERT INTO t (a) VALUES (?1)", {7});
  ASSERT_TRUE(r.ok());
  // For the single inserted row, the success value is 1.
  EXPECT_EQ(*r, 1);
}

TEST_F(StoreTest, BindsEachKindOfValue) {
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  exec(*db, "CREATE TABLE t (a, b, c, d, e)");
  const std::optional<std::string> none;
  // One value of each Param kind: int64, bool, text, nullptr and an empty optional. Both of the
  // last two are stored as NULL.
  ASSERT_TRUE(db->execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)",
                          {std::int64_t{-5}, true, "x y", nullptr, none})
                  .ok());
  // The expected string traces each column: integer -5, then true stored as integer 1, then the
  // text "x y", then NULL for both d and e.
  EXPECT_EQ(scalar(*db,
                   "SELECT typeof(a) || a || typeof(b) || b || typeof(c) || c || "
                   "typeof(d) || typeof(e) FROM t"),
            "integer-5integer1textx ynullnull");
}

struct ReadCase {
  const char* value;                    // SQL literal
  const char* text;                     // expected text read, or nullptr for an error
  std::optional<std::int64_t> integer;  // expected integer read (error when absent)
  // Whether column_optional_int64 and column_optional_text accept the value. When they do, NULL
  // reads as an empty optional.
  bool optional_int_ok;
  bool optional_text_ok;
};

TEST_F(StoreTest, ColumnReadsAreStrictByType) {
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  // Text reads only TEXT and integers read only INTEGER, with no conversion: '12' stays text, and
  // 1.5 and the blob are refused by every reader. NULL is accepted only by the optional readers.
  const ReadCase cases[] = {
      {"'abc'", "abc", std::nullopt, false, true},
      {"''", "", std::nullopt, false, true},
      {"42", nullptr, 42, true, false},
      {"0", nullptr, 0, true, false},
      {"1.5", nullptr, std::nullopt, false, false},
      {"NULL", nullptr, std::nullopt, true, true},
      {"x'00ff'", nullptr, std::nullopt, false, false},
      {"'12'", "12", std::nullopt, false, true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.value);
    auto stmt = db->prepare(std::string("SELECT ") + c.value);
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    auto text = stmt->column_text(0);
    EXPECT_EQ(text.ok(), c.text != nullptr);
    if (text.ok() && c.text) {
      EXPECT_EQ(*text, c.text);
    }
    auto integer = stmt->column_int64(0);
    EXPECT_EQ(integer.ok(), c.integer.has_value());
    if (integer.ok() && c.integer) {
      EXPECT_EQ(*integer, *c.integer);
    }
    auto flag = stmt->column_flag(0);
    // column_flag accepts the same values as column_int64 and is true exactly when the integer is
    // nonzero.
    EXPECT_EQ(flag.ok(), c.integer.has_value());
    if (flag.ok() && c.integer) {
      EXPECT_EQ(*flag, *c.integer != 0);
    }
    auto opt_int = stmt->column_optional_int64(0);
    EXPECT_EQ(opt_int.ok(), c.optional_int_ok);
    if (opt_int.ok()) {
      // For NULL, both sides are nullopt. For 42, the optional read holds 42.
      EXPECT_EQ(*opt_int, c.integer);
    }
    auto opt_text = stmt->column_optional_text(0);
    EXPECT_EQ(opt_text.ok(), c.optional_text_ok);
    if (opt_text.ok()) {
      EXPECT_EQ(opt_text->has_value(), c.text != nullptr);
    }
  }
}

// Running over rows: every row in order, and the first error, from a step or from the row's
// reader, ends the run as it is, with no later row read. The same cases hold for collect.
struct RowRunCase {
  const char* name;
  const char* select;
  // Zero can serve as "none" because the table holds only the values 1 to 5.
  std::int64_t reader_fails_at;  // the value whose read fails; 0 for none
  std::vector<std::int64_t> read;
  const char* error;  // nullptr when the run succeeds
};

TEST_F(StoreTest, RowRunsStopAtTheFirstError) {
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  exec(*db, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3), (4), (5)");
  // abs() of the smallest integer fails while the third row is stepped to.
  constexpr const char* kOverflowAtThree =
      "SELECT CASE WHEN x = 3 THEN abs(-9223372036854775807 - 1) ELSE x END FROM t";
  // In the last case, the reader refuses 2 before row 3 is stepped to, so the step error is never
  // reached.
  const RowRunCase cases[] = {
      {"every row", "SELECT x FROM t", 0, {1, 2, 3, 4, 5}, nullptr},
      {"no row", "SELECT x FROM t WHERE x > 5", 0, {}, nullptr},
      {"step error", kOverflowAtThree, 0, {1, 2}, "integer overflow"},
      {"reader error", "SELECT x FROM t", 2, {1, 2}, "refused 2"},
      {"reader error before a step error", kOverflowAtThree, 2, {1, 2}, "refused 2"},
  };
  for (const RowRunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> read;
    // Records the value before deciding whether to fail, so `read` includes the refused value.
    auto read_row = [&](const Statement& row) -> Result<std::int64_t> {
      auto x = row.column_int64(0);
      if (!x) return x;
      read.push_back(*x);
      if (*x == c.reader_fails_at) return make_error("refused " + std::to_string(*x));
      return x;
    };

    auto stmt = db->prepare(c.select);
    ASSERT_TRUE(stmt.ok()) << stmt.error();
    Status run = stmt->for_each_row([&](const Statement& row) -> Status {
      auto x = read_row(row);
      if (!x) return std::move(x).take_error();
      return ok_status();
    });
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(run.ok() ? "" : run.error(), c.error ? c.error : "");

    read.clear();
    // A fresh statement is prepared because the first one has already run, and collect must read
    // the same values and end with the same error.
    stmt = db->prepare(c.select);
    ASSERT_TRUE(stmt.ok()) << stmt.error();
    Result<std::vector<std::int64_t>> collected = stmt->collect(read_row);
    EXPECT_EQ(read, c.read);
    ASSERT_EQ(collected.ok() ? "" : collected.error(), c.error ? c.error : "");
    if (collected.ok()) {
      EXPECT_EQ(*collected, c.read);
    }
  }
}

TEST_F(StoreTest, RowRunWithAReaderThatCannotFailVisitsEveryRow) {
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  exec(*db, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (2), (3)");
  auto stmt = db->prepare("SELECT x FROM t");
  ASSERT_TRUE(stmt.ok());
  std::int64_t sum = 0;
  Status run =
      stmt->for_each_row([&](const Statement& row) { sum += row.column_int64(0).value(); });
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(sum, 6);
}

// A name is found whatever the spaces and line breaks around the commas.
constexpr std::string_view kSelectList = "a, bb,c ,\n d";
// These checks compile only if column_index can be evaluated at compile time.
static_assert(column_index(kSelectList, "a") == 0);
static_assert(column_index(kSelectList, "bb") == 1);
static_assert(column_index(kSelectList, "c") == 2);
static_assert(column_index(kSelectList, "d") == 3);

TEST_F(StoreTest, TransactionRollsBackUnlessCommitted) {
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  exec(*db, "CREATE TABLE t (a INTEGER)");
  {
    // tx goes out of scope without a commit, so the insert is rolled back.
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1)").ok());
  }
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM t"), "0");
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM t"), "1");
}

// An interrupt at any step of the BEGIN, including one reported after it took effect, leaves
// no transaction open behind the failed begin.
TEST_F(StoreTest, FailedBeginLeavesNoTransaction) {
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  struct Fault {
    int steps = 0;
    int fail_at = 0;
  };
  // A nonzero return from a progress handler interrupts the running statement. This handler counts
  // its calls and interrupts at call fail_at. With fail_at 0 it never interrupts, because steps
  // only grows from 1.
  auto on_progress = [](void* self) {
    auto* fault = static_cast<Fault*>(self);
    return ++fault->steps == fault->fail_at ? 1 : 0;
  };
  Fault count;
  // The first pass counts how many progress calls a successful begin takes. The loop below then
  // interrupts at each of those calls in turn.
  sqlite3_progress_handler(db->handle(), 1, on_progress, &count);
  int begin_steps = 0;
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx.ok());
    begin_steps = count.steps;
  }
  ASSERT_GT(begin_steps, 0);
  for (int fail_at = 1; fail_at <= begin_steps; ++fail_at) {
    SCOPED_TRACE(fail_at);
    Fault fault{0, fail_at};
    sqlite3_progress_handler(db->handle(), 1, on_progress, &fault);
    EXPECT_FALSE(Transaction::begin(*db).ok());
    EXPECT_FALSE(db->in_transaction());
  }
  // Removes the handler, which would otherwise still hold a pointer to the loop's Fault after that
  // Fault is gone.
  sqlite3_progress_handler(db->handle(), 0, nullptr, nullptr);
}

TEST_F(StoreTest, AnotherWriterWaitsForTheTransaction) {
  auto first = open_database(path);
  ASSERT_TRUE(first.ok());
  exec(*first, "CREATE TABLE t (a INTEGER)");
  auto tx = Transaction::begin(*first);
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(first->execute("INSERT INTO t VALUES (1)").ok());
  auto second = open_database(path);
  ASSERT_TRUE(second.ok());
  // With a 50 ms busy timeout, the second connection gives up quickly while the first still holds
  // its write transaction.
  sqlite3_busy_timeout(second->handle(), 50);  // keep the test short
  auto blocked = second->execute("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "database is locked");
  EXPECT_EQ(sqlite3_extended_errcode(second->handle()), SQLITE_BUSY);
  // Once the first connection commits, the second connection's insert goes through.
  ASSERT_TRUE(tx->commit().ok());
  EXPECT_TRUE(second->execute("INSERT INTO t VALUES (2)").ok());
}

}  // namespace
}  // namespace pellwick::store
