#pragma once
// The pieces of one upload run that stand on their own: the bulk body's records and the
// reading of a token-refresh answer. The run itself is SyncService::upload_pending_items.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/types.h"
#include "store/sync_store.h"
#include "sync/http_client.h"
#include "sync/sync_service.h"

namespace pellwick::sync {

// One SessionUpload per pending session, in list order; `activity_logs` is a copy of the
// session's samples, absent when it has none.
std::vector<SessionUpload> build_session_uploads(
    const std::vector<SessionRecord>& sessions,
    const std::map<std::string, std::vector<ActivityLog>>& logs);

// The most sessions one bulk request carries. A session holds at most ten minutes of samples
// (120, each under a kilobyte), so a bulk stays far below the size a server takes in one body.
inline constexpr std::size_t kSessionsPerBulk = 100;

// How many screenshots an upload run reads and starts ahead of the one it awaits. The run awaits
// them in list order, so one slow answer holds back the refill: with a few times the client's
// six connections queued behind it, the connections stay busy meanwhile (about 5 MB of images
// and bodies at 40 KB a picture).
inline constexpr std::size_t kScreenshotsAhead = 32;

struct RefreshedTokens {
  std::string access;
  std::optional<std::string> refresh;
};

// The new access token is access.token when that is a string, else a top-level string
// `token`; the new refresh token is refresh.token when that is a string. Nothing when the body
// is not JSON or yields no access token.
std::optional<RefreshedTokens> read_refresh_answer(std::string_view body);

// What the server accepted but the store could not mark (a read-only or full disk, a lock
// held past the busy time-out). The next run marks it first and, until that succeeds, does not
// send it again: the server has it. One line reports the failure when it begins and one when a
// marking succeeds again. Kept by the service for the life of the process; used by one upload
// run at a time.
struct UnmarkedDeliveries {
  std::filesystem::path path;  // the database they belong to
  std::vector<store::SyncedSession> sessions;
  std::vector<std::int64_t> screenshot_ids;
  bool reported = false;  // the failure line was written and no marking has succeeded since
};

// What one run of a server task works with: the service's dependencies, the lock that lets
// one token refresh happen at a time (a fetch and an upload run may both meet a 401), for
// the run of Upload & Quit the moment by which every request of the run must have ended, and
// for upload runs what earlier runs delivered but could not mark.
struct RunContext {
  const SyncDeps& deps;
  std::mutex& refresh_mutex;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  UnmarkedDeliveries* unmarked = nullptr;

  // A request's total time-out, the run's deadline and the cap of its answer.
  RequestBounds bounds(std::chrono::milliseconds timeout, std::size_t max_reply_bytes) const {
    return RequestBounds{timeout, deadline, max_reply_bytes};
  }
};

// The body of one upload run; see SyncService::upload_pending_items. Blocks the calling thread.
void run_upload(const RunContext& ctx);

// The body of one fetch; see SyncService::fetch_today_sessions. Blocks the calling thread.
void run_fetch(const RunContext& ctx);

}  // namespace pellwick::sync
