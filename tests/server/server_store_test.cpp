/*
 * Checks that ServerStore::open accepts a database whose token table lacks the rotation columns.
 * The test writes that database with raw sqlite3 calls and closes it before the store opens the
 * file. It then drives renew_token through one refresh token's whole chain with rising times,
 * ending with the reuse of a token that was already renewed.
 */
#include "server_store.h"

#include <sqlite3.h>

#include "credentials.h"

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
    const std::string old_form =
        "CREATE TABLE users (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE COLLATE NOCASE, "
        "name TEXT NOT NULL, password_hash TEXT NOT NULL, time_zone TEXT NOT NULL DEFAULT "
        "'UTC');"
        "CREATE TABLE tokens (hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) "
        "ON DELETE CASCADE, kind TEXT NOT NULL, expires_at INTEGER NOT NULL);"
        "INSERT INTO users VALUES ('u-1', 'ann@example.com', 'Ann', 'x', 'UTC');"
        "INSERT INTO tokens VALUES ('" +
        token_hash("old-token") + "', 'u-1', 'refresh', 9000000000000);";
    EXPECT_EQ(sqlite3_exec(raw, old_form.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto store = ServerStore::open(file);
  ASSERT_TRUE(store.ok()) << store.error();
  // The refresh token issued by the earlier version still renews, with its grace, and its
  // successors form its family.
  const TokenPolicy policy;
  auto first = (*store)->renew_token("old-token", TokenKind::kRefresh, 1000, policy);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ((*first)->user_id, "u-1");
  // A second renewal of the same token returns the successor the first renewal issued, not a new
  // one.
  auto again = (*store)->renew_token("old-token", TokenKind::kRefresh, 2000, policy);
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ((*again)->refresh->token, (*first)->refresh->token);
  auto next = (*store)->renew_token((*first)->refresh->token, TokenKind::kRefresh, 3000, policy);
  ASSERT_TRUE(next.ok() && next->has_value());
  // Once the successor has itself been renewed, the old token no longer renews, and the access
  // token issued for the newest successor has lost its owner as well.
  auto reused = (*store)->renew_token("old-token", TokenKind::kRefresh, 4000, policy);
  ASSERT_TRUE(reused.ok());
  EXPECT_FALSE(reused->has_value());
  EXPECT_EQ((*store)->token_owner(token_hash((*next)->access.token), TokenKind::kAccess, 4000),
            std::nullopt);
  // Replacing the result with an error drops the store it held, so the database is closed before
  // its directory is removed.
  store = make_error("closed");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pellwick::server
