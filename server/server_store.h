#pragma once
// The reference server's database: accounts, projects and memberships, token hashes,
// sessions with their activity samples, and the index of stored screenshots.
// One connection behind a mutex: every member function may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/types.h"
#include "sqlite_db.h"

namespace pellwick::server {

struct AccountRow {
  std::string id;
  std::string email;
  std::string name;
  std::string password_hash;
  std::string time_zone;
};

struct ProjectRow {
  std::string id;
  std::string name;
  std::string organization_id;
};

enum class TokenKind { kAccess, kRefresh };

// The wire records are the client's own.
using ActivityIn = ActivityLog;

using SessionIn = SessionUpload;  // activity_logs absent when the client sent none

using SessionOut = SyncSession;

struct UpsertCounts {
  std::int64_t accepted = 0;
  std::int64_t skipped = 0;  // projects the user does not belong to, or another user's uuid
};

enum class ScreenshotClaim { kNew, kDuplicate, kNotAllowed };

class ServerStore {
 public:
  // Opens or creates the database and its tables.
  static Result<std::unique_ptr<ServerStore>> open(const std::filesystem::path& path);

  // Administration. Errors carry a message fit for the command line.
  Result<std::string> add_user(const std::string& email, const std::string& name,
                               const std::string& password_hash, const std::string& time_zone);
  // An empty `id` asks for a generated one. Returns the project id.
  Result<std::string> add_project(std::string id, const std::string& name,
                                  const std::string& organization_id);
  Status add_membership(const std::string& email, const std::string& project_id);

  std::optional<AccountRow> find_user_by_email(const std::string& email);
  std::optional<AccountRow> find_user_by_id(const std::string& id);

  // Also drops every token that expired by `now_ms`.
  Status store_token(const std::string& hash, const std::string& user_id, TokenKind kind,
                     std::int64_t expires_at_ms, std::int64_t now_ms);
  // The owner of an unexpired token of that kind.
  std::optional<std::string> token_owner(const std::string& hash, TokenKind kind,
                                         std::int64_t now_ms);
  // Like token_owner, but deletes the token (refresh tokens are used once).
  std::optional<std::string> consume_token(const std::string& hash, TokenKind kind,
                                           std::int64_t now_ms);

  Result<std::vector<ProjectRow>> projects_of(const std::string& user_id);
  bool is_member(const std::string& user_id, const std::string& project_id);

  Result<std::vector<SessionOut>> sessions_started_between(const std::string& user_id,
                                                           std::int64_t from_ms,
                                                           std::int64_t to_ms);
  // One transaction: all sessions are written, or none.
  Result<UpsertCounts> upsert_sessions(const std::string& user_id,
                                       const std::vector<SessionIn>& sessions);

  // Records the screenshot (session uuid, timestamp) for the user when the project is theirs and
  // the pair is new. `file_name` is relative to the screenshot directory.
  Result<ScreenshotClaim> claim_screenshot(const std::string& user_id,
                                           const std::string& session_uuid,
                                           const std::string& project_id, std::int64_t timestamp,
                                           const std::string& file_name);
  Status release_screenshot(const std::string& session_uuid, std::int64_t timestamp);
  std::int64_t screenshot_count();

 private:
  explicit ServerStore(Database db) : db_(std::move(db)) {}
  bool is_member_locked(const std::string& user_id, const std::string& project_id);
  std::optional<AccountRow> find_user_locked(const char* where_sql, const std::string& value);

  std::mutex mutex_;
  Database db_;
};

}  // namespace pellwick::server
