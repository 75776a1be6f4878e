#pragma once
// Fakes and helpers shared by the store tests: a temporary directory with a real database
// file, a settable clock, a reversible token protector and raw SQL access for set-up.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/token_protector.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/fakes.h"

namespace pellwick::store::testing {

using pellwick::testing::FakeClock;
using pellwick::testing::FakeProtector;

// Sets TZ for the scope of one test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// A fresh directory per test, removed afterwards; `path` is the database file inside it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pellwick-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    path = dir / "auth_v2.db";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // An open connection on a file whose schema has been checked.
  Database fresh_db() {
    auto db = open_database(path);
    EXPECT_TRUE(db.ok()) << db.error();
    auto status = init_schema(*db);
    EXPECT_TRUE(status.ok()) << status.error();
    return std::move(*db);
  }

  // Runs set-up SQL that must succeed (may hold several statements).
  static void exec(Database& db, const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(db.handle(), sql.c_str(), nullptr, nullptr, &err);
    const std::string message = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
  // The single integer or text result of `sql`, as text ("NULL" for NULL).
  static std::string scalar(Database& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    if (!stmt.ok()) return "<error>";
    auto row = stmt->step();
    if (!row.ok() || !*row) return "<no row>";
    if (sqlite3_column_type(stmt->handle(), 0) == SQLITE_NULL) return "NULL";
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
  }

  std::filesystem::path dir;
  std::filesystem::path path;
};

}  // namespace pellwick::store::testing
