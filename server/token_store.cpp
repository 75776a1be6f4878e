// Token families: issuing, checking and renewing the bearer tokens, and ending a family whose
// spent token came back.
#include <utility>

#include "credentials.h"
#include "server_store.h"

namespace pellwick::server {
namespace {

const char* kind_text(TokenKind kind) { return kind == TokenKind::kAccess ? "access" : "refresh"; }

// Tokens that serve nothing any more: refresh tokens past their end, access tokens past the
// window in which they may still be renewed.
Status drop_dead_tokens(ServerDb& db, std::int64_t now_ms, const TokenPolicy& policy) {
  auto purge = db.prepare(
      "DELETE FROM tokens WHERE expires_at <= ?1 - CASE kind WHEN 'access' THEN ?2 ELSE 0 END");
  if (!purge) return make_error(purge.error());
  purge->bind(1, now_ms).bind(2, policy.renew_window_ms);
  return purge->run();
}

Status insert_token(ServerDb& db, const std::string& token, const std::string& user_id,
                    const std::string& family, TokenKind kind, std::int64_t expires_at_ms,
                    const std::string& parent_hash) {
  auto stmt = db.prepare(
      "INSERT INTO tokens (hash, user_id, kind, expires_at, parent, family) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6)");
  if (!stmt) return make_error(stmt.error());
  stmt->bind(1, token_hash(token)).bind(2, user_id).bind(3, std::string_view(kind_text(kind)));
  stmt->bind(4, expires_at_ms);
  if (parent_hash.empty()) {
    stmt->bind_null(5);
  } else {
    stmt->bind(5, parent_hash);
  }
  stmt->bind(6, family);
  return stmt->run();
}

}  // namespace

Result<Renewal> ServerStore::start_token_family(const std::string& user_id, std::int64_t now_ms,
                                                const TokenPolicy& policy) {
  std::lock_guard lock(mutex_);
  ServerTransaction tx(db_);
  if (!tx.began()) return make_error("database busy");
  if (auto st = drop_dead_tokens(db_, now_ms, policy); !st) return make_error(st.error());
  const std::string family = new_uuid();
  Renewal issued{user_id,
                 {new_token(), now_ms + policy.access_ttl_ms},
                 IssuedToken{new_token(), now_ms + policy.refresh_ttl_ms}};
  if (auto st = insert_token(db_, issued.access.token, user_id, family, TokenKind::kAccess,
                             issued.access.expires_at_ms, {});
      !st) {
    return make_error(st.error());
  }
  if (auto st = insert_token(db_, issued.refresh->token, user_id, family, TokenKind::kRefresh,
                             issued.refresh->expires_at_ms, {});
      !st) {
    return make_error(st.error());
  }
  if (auto st = tx.commit(); !st) return make_error(st.error());
  return issued;
}

std::optional<std::string> ServerStore::token_owner(const std::string& hash, TokenKind kind,
                                                    std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto stmt =
      db_.prepare("SELECT user_id FROM tokens WHERE hash = ?1 AND kind = ?2 AND expires_at > ?3");
  if (!stmt) return std::nullopt;
  stmt->bind(1, hash).bind(2, std::string_view(kind_text(kind))).bind(3, now_ms);
  if (!stmt->step()) return std::nullopt;
  return stmt->column_text(0);
}

Result<std::optional<Renewal>> ServerStore::renew_token(const std::string& presented,
                                                        TokenKind kind, std::int64_t now_ms,
                                                        const TokenPolicy& policy) {
  using Refused = std::optional<Renewal>;
  const std::string hash = token_hash(presented);
  std::lock_guard lock(mutex_);
  ServerTransaction tx(db_);
  if (!tx.began()) return make_error("database busy");
  std::string user_id;
  std::string family;
  std::int64_t expires_at = 0;
  std::optional<std::int64_t> rotated_at;
  std::string key;
  bool grace_closed = false;
  std::optional<std::string> parent;
  {
    auto row = db_.prepare(
        "SELECT user_id, COALESCE(family, hash), expires_at, rotated_at, successor_key, "
        "grace_closed, parent FROM tokens WHERE hash = ?1 AND kind = ?2");
    if (!row) return make_error(row.error());
    row->bind(1, hash).bind(2, std::string_view(kind_text(kind)));
    if (!row->step()) {
      if (!row->error().empty()) return make_error(row->error());
      return Refused{};
    }
    user_id = row->column_text(0);
    family = row->column_text(1);
    expires_at = row->column_int(2);
    rotated_at = row->column_optional_int(3);
    key = row->column_text(4);
    grace_closed = row->column_int(5) != 0;
    parent = row->column_optional_text(6);
  }

  if (rotated_at) {
    // Spent already. Within the grace and before a successor renewed, the client is retrying a
    // reply it lost: it gets the same successors. Any other use is someone else's copy.
    if (now_ms < *rotated_at + policy.refresh_grace_ms && !grace_closed && !key.empty()) {
      Renewal again{user_id,
                    {derived_token(key, "access", presented), *rotated_at + policy.access_ttl_ms},
                    std::nullopt};
      if (kind == TokenKind::kRefresh) {
        again.refresh = IssuedToken{derived_token(key, "refresh", presented),
                                    *rotated_at + policy.refresh_ttl_ms};
      }
      // The successors exist unless the family was ended meanwhile.
      auto exists = db_.prepare("SELECT 1 FROM tokens WHERE hash = ?1");
      if (!exists) return make_error(exists.error());
      exists->bind(1, token_hash(again.access.token));
      if (exists->step()) return Refused(again);
      if (!exists->error().empty()) return make_error(exists->error());
      return Refused{};
    }
    auto end_family = db_.prepare("DELETE FROM tokens WHERE COALESCE(family, hash) = ?1");
    if (!end_family) return make_error(end_family.error());
    end_family->bind(1, family);
    if (auto st = end_family->run(); !st) return make_error(st.error());
    if (auto st = tx.commit(); !st) return make_error(st.error());
    return Refused{};
  }

  const std::int64_t usable_until =
      kind == TokenKind::kAccess ? expires_at + policy.renew_window_ms : expires_at;
  if (usable_until <= now_ms) return Refused{};

  key = new_token();
  // Spending an access token ends it, so that it and its successor are never both valid.
  auto spend = db_.prepare(
      "UPDATE tokens SET rotated_at = ?2, successor_key = ?3, expires_at = CASE kind WHEN "
      "'access' THEN MIN(expires_at, ?2) ELSE expires_at END WHERE hash = ?1");
  if (!spend) return make_error(spend.error());
  spend->bind(1, hash).bind(2, now_ms).bind(3, key);
  if (auto st = spend->run(); !st) return make_error(st.error());
  if (parent) {
    // A successor renewing shows that its parent's reply arrived: the parent's grace is over.
    auto close = db_.prepare("UPDATE tokens SET grace_closed = 1 WHERE hash = ?1");
    if (!close) return make_error(close.error());
    close->bind(1, *parent);
    if (auto st = close->run(); !st) return make_error(st.error());
  }
  Renewal renewed{user_id,
                  {derived_token(key, "access", presented), now_ms + policy.access_ttl_ms},
                  std::nullopt};
  if (auto st = insert_token(db_, renewed.access.token, user_id, family, TokenKind::kAccess,
                             renewed.access.expires_at_ms, hash);
      !st) {
    return make_error(st.error());
  }
  if (kind == TokenKind::kRefresh) {
    renewed.refresh =
        IssuedToken{derived_token(key, "refresh", presented), now_ms + policy.refresh_ttl_ms};
    if (auto st = insert_token(db_, renewed.refresh->token, user_id, family, TokenKind::kRefresh,
                               renewed.refresh->expires_at_ms, hash);
        !st) {
      return make_error(st.error());
    }
  }
  if (auto st = drop_dead_tokens(db_, now_ms, policy); !st) return make_error(st.error());
  if (auto st = tx.commit(); !st) return make_error(st.error());
  return Refused(renewed);
}

}  // namespace pellwick::server
