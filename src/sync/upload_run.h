#pragma once
// The pieces of one upload run that stand on their own: the bulk body's records and the
// reading of a token-refresh answer. The run itself is SyncService::upload_pending_items.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/types.h"
#include "sync/sync_service.h"

namespace pellwick::sync {

// One SessionUpload per pending session, in list order; `activity_logs` is a copy of the
// session's samples, absent when it has none.
std::vector<SessionUpload> build_session_uploads(
    const std::vector<SessionRecord>& sessions,
    const std::map<std::string, std::vector<ActivityLog>>& logs);

struct RefreshedTokens {
  std::string access;
  std::optional<std::string> refresh;
};

// The new access token is access.token when that is a string, else a top-level string
// `token`; the new refresh token is refresh.token when that is a string. Nothing when the body
// is not JSON or yields no access token.
std::optional<RefreshedTokens> read_refresh_answer(std::string_view body);

// The body of one upload run; see SyncService::upload_pending_items. Blocks the calling thread.
void run_upload(const SyncDeps& deps);

// The body of one fetch; see SyncService::fetch_today_sessions. Blocks the calling thread.
void run_fetch(const SyncDeps& deps);

}  // namespace pellwick::sync
