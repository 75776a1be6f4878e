#include "server_store.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace pellwick::server {
namespace {

// A database written by the earlier version: its token table lacks the rotation columns.
TEST(ServerStore, OpensADatabaseOfTheEarlierForm) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("pellwick-store-test-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "server.db";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    const char* old_form =
        "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, "
        "name TEXT NOT NULL, password_hash TEXT NOT NULL, time_zone TEXT NOT NULL DEFAULT "
        "'UTC');"
        "CREATE TABLE tokens (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) "
        "ON DELETE CASCADE, kind TEXT NOT NULL, expires_at INTEGER NOT NULL);"
        "INSERT INTO users VALUES ('u-1', 'ann@example.com', 'Ann', 'x', 'UTC');"
        "INSERT INTO tokens VALUES ('r-old', 'u-1', 'refresh', 9000000000000);";
    EXPECT_EQ(sqlite3_exec(raw, old_form, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto store = ServerStore::open(file);
  ASSERT_TRUE(store.ok()) << store.error();
  // The refresh token issued by the earlier version still rotates, with its grace.
  EXPECT_EQ((*store)->rotate_refresh_token("r-old", 1000, 120'000), "u-1");
  ASSERT_TRUE((*store)->store_token("r-new", "u-1", TokenKind::kRefresh, 5000, 1000, "r-old").ok());
  EXPECT_EQ((*store)->rotate_refresh_token("r-old", 2000, 120'000), "u-1");
  EXPECT_EQ((*store)->rotate_refresh_token("r-new", 3000, 120'000), "u-1");
  EXPECT_EQ((*store)->rotate_refresh_token("r-old", 4000, 120'000), std::nullopt);
  store = make_error("closed");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pellwick::server
