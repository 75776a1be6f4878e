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
#include "server_db.h"

namespace pellwick::server {

struct AccountRow {
  std::string id;
  std::string email;
  std::string name;
  std::string password_hash;
  std::string time_zone;  // empty: the server's default zone
};

struct ProjectRow {
  std::string id;
  std::string name;
  std::string organization_id;
};

enum class TokenKind { kAccess, kRefresh };

// Lifetimes of the tokens and of their renewal.
struct TokenPolicy {
  std::int64_t access_ttl_ms = 15 * 60 * 1000;
  std::int64_t refresh_ttl_ms = 30LL * 86'400'000;
  // A renewed token gives the same successors again for this long, until a successor renews.
  std::int64_t refresh_grace_ms = 120'000;
  // An access token renews without a refresh token until this long after it expired.
  std::int64_t renew_window_ms = 86'400'000;
};

struct IssuedToken {
  std::string token;
  std::int64_t expires_at_ms = 0;
};

// What a sign-in or a renewal hands out.
struct Renewal {
  std::string user_id;
  IssuedToken access;
  std::optional<IssuedToken> refresh;  // absent when an access token was renewed
};

// The wire records are the client's own.
using ActivityIn = ActivityLog;

using SessionIn = SessionUpload;  // activity_logs absent when the client sent none

using SessionOut = SyncSession;

struct UpsertCounts {
  std::int64_t accepted = 0;
  std::int64_t held = 0;  // kept aside: not the user's project, or another user's uuid
};

enum class ScreenshotClaim { kNew, kDuplicate, kHeld };

// Why an item was held instead of attached to the sender's account.
// kNoSession: a screenshot whose session the sender has not sent (yet); it is attached when the
// sender's session arrives.
enum class HeldReason { kNotMember, kUuidTaken, kNoSession };
const char* held_reason_text(HeldReason reason);  // "project", "uuid" or "session"

// A session or screenshot the server received and answered for, but could not attach to one of
// the sender's projects. It stays until an administrator releases or drops it.
struct HeldItem {
  std::string kind;  // "session" or "screenshot"
  std::string user_id;
  std::string email;
  std::string session_uuid;
  std::string project_id;
  std::optional<std::int64_t> timestamp;  // screenshots only
  std::string file_name;                  // screenshots only, relative to the screenshot dir
  std::string reason;                     // held_reason_text
  std::int64_t received_at_ms = 0;
};

// Selects held items; an absent member matches every item.
struct HeldFilter {
  std::optional<std::string> email;
  std::optional<std::string> session_uuid;
};

struct ReleaseCounts {
  std::int64_t sessions = 0;
  std::int64_t screenshots = 0;
  std::int64_t still_held = 0;  // matched, but still not attachable
};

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

  // Tokens come in families: a sign-in starts one, and every token renewed from it joins it.
  // Starts a family for the user with an access and a refresh token; drops the tokens that no
  // longer serve anything.
  Result<Renewal> start_token_family(const std::string& user_id, std::int64_t now_ms,
                                     const TokenPolicy& policy);
  // The owner of an unexpired token of that kind.
  std::optional<std::string> token_owner(const std::string& hash, TokenKind kind,
                                         std::int64_t now_ms);
  // Renews with a presented token: a refresh token gives a new access and refresh token, an
  // access token (expired at most policy.renew_window_ms ago, or still valid) a new access
  // token. Each token renews once: presented again within policy.refresh_grace_ms of that and
  // before its successor has renewed in turn (the client's own retry of a lost reply), it gives
  // the same successors again; presented again at any other time, it is taken as stolen and its
  // whole family ends. Nothing when the token is refused.
  Result<std::optional<Renewal>> renew_token(const std::string& presented, TokenKind kind,
                                             std::int64_t now_ms, const TokenPolicy& policy);

  Result<std::vector<ProjectRow>> projects_of(const std::string& user_id);
  bool is_member(const std::string& user_id, const std::string& project_id);

  Result<std::vector<SessionOut>> sessions_started_between(const std::string& user_id,
                                                           std::int64_t from_ms,
                                                           std::int64_t to_ms);
  // One transaction: all sessions are written, or none. A session of a project the user does not
  // belong to, or whose uuid another account holds, is held for the user, never dropped and
  // never written into the other account. The user's screenshots held for a session that had
  // not arrived are attached with it.
  Result<UpsertCounts> upsert_sessions(const std::string& user_id,
                                       const std::vector<SessionIn>& sessions, std::int64_t now_ms);

  // Records the screenshot (session uuid, timestamp) for the user when the session is theirs,
  // the project is theirs and the pair is new; holds it for the user when it cannot be attached
  // (until the session arrives, when the user has not sent it yet). `file_name` is relative
  // to the screenshot directory.
  Result<ScreenshotClaim> claim_screenshot(const std::string& user_id,
                                           const std::string& session_uuid,
                                           const std::string& project_id, std::int64_t timestamp,
                                           const std::string& file_name, std::int64_t now_ms);
  std::int64_t screenshot_count();
  // Activity samples stored for a session (-1 on error).
  std::int64_t activity_count(const std::string& session_uuid);

  // Held items, oldest first: sessions, then screenshots.
  Result<std::vector<HeldItem>> held_items(const HeldFilter& filter);
  // Attaches every matching held item that can now be attached (the membership is back and no
  // other account holds the uuid); one transaction.
  Result<ReleaseCounts> release_held(const HeldFilter& filter);
  // Deletes the matching held items and returns them; the caller removes the files of the
  // screenshots among them.
  Result<std::vector<HeldItem>> drop_held(const HeldFilter& filter);

 private:
  explicit ServerStore(ServerDb db) : db_(std::move(db)) {}
  bool is_member_locked(const std::string& user_id, const std::string& project_id);
  std::optional<AccountRow> find_user_locked(const char* where_sql, const std::string& value);
  // The owner of a session uuid, if any account holds it.
  Result<std::optional<std::string>> session_owner_locked(const std::string& uuid);
  // Why `user_id` cannot have the session, or nothing when it can.
  Result<std::optional<HeldReason>> session_refusal_locked(const std::string& user_id,
                                                           const std::string& uuid,
                                                           const std::string& project_id);
  Result<std::optional<HeldReason>> screenshot_refusal_locked(const std::string& user_id,
                                                              const std::string& session_uuid,
                                                              const std::string& project_id,
                                                              std::int64_t timestamp);

  // Attaches the user's held screenshots of the session that can now be attached.
  Status settle_held_screenshots_locked(const std::string& user_id, const std::string& uuid);

  std::mutex mutex_;
  ServerDb db_;
};

}  // namespace pellwick::server
