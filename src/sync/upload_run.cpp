#include "sync/upload_run.h"

#include <algorithm>
#include <boost/json.hpp>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>

#include "records/session_upload_json.h"
#include "store/pending_store.h"
#include "store/sync_store.h"
#include "store/users_store.h"
#include "sync/catching_call.h"
#include "sync/screenshot_upload.h"
#include "sync/status_text.h"
#include "sync/token_refresh.h"

namespace pellwick::sync {
namespace json = boost::json;
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

HttpRequest post_json(std::string url, const std::string& token,
                      std::shared_ptr<const std::string> body) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {"Authorization: Bearer " + token, "Content-Type: application/json"};
  request.body = std::move(body);
  return request;
}

std::optional<std::string> string_member(const json::value& value, std::string_view key) {
  const json::object* obj = value.if_object();
  if (obj == nullptr) return std::nullopt;
  const json::value* member = obj->if_contains(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string(member->get_string());
}

std::optional<std::string> nested_string(const json::value& value, std::string_view outer,
                                         std::string_view inner) {
  const json::object* obj = value.if_object();
  if (obj == nullptr) return std::nullopt;
  const json::value* member = obj->if_contains(outer);
  if (member == nullptr) return std::nullopt;
  return string_member(*member, inner);
}

}  // namespace

std::vector<SessionUpload> build_session_uploads(
    const std::vector<SessionRecord>& sessions,
    const std::map<std::string, std::vector<ActivityLog>>& logs) {
  std::vector<SessionUpload> uploads;
  uploads.reserve(sessions.size());
  for (const SessionRecord& s : sessions) {
    SessionUpload u;
    u.uuid = s.uuid;
    u.project_id = s.project_id;
    u.start_time = s.start_time;
    u.end_time = s.end_time;
    u.is_active = s.is_active;
    u.idle_seconds = s.idle_seconds;
    u.deducted_seconds = s.deducted_seconds;
    u.keyboard_events = s.keyboard_events;
    u.mouse_events = s.mouse_events;
    if (auto it = logs.find(s.uuid); it != logs.end() && !it->second.empty()) {
      u.activity_logs = it->second;
    }
    uploads.push_back(std::move(u));
  }
  return uploads;
}

std::optional<RefreshedTokens> read_refresh_answer(std::string_view body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> access = nested_string(value, "access", "token");
  if (!access) access = string_member(value, "token");
  if (!access) return std::nullopt;
  return RefreshedTokens{std::move(*access), nested_string(value, "refresh", "token")};
}

namespace {

// What one upload run carries from step to step: the account whose items it sends, the token
// it sends them with (replaced when a refresh succeeds), its client, and what the server has
// accepted so far.
struct UploadRun {
  UploadRun(const RunContext& run_ctx, std::filesystem::path db_path, User account,
            std::shared_ptr<HttpClient> http_client)
      : ctx(run_ctx),
        deps(run_ctx.deps),
        log(*run_ctx.deps.diagnostics),
        path(std::move(db_path)),
        user(std::move(account)),
        token(user.token),
        client(std::move(http_client)) {}

  const RunContext& ctx;
  const SyncDeps& deps;
  Diagnostics& log;
  const std::filesystem::path path;  // the database as the run found it
  const User user;
  std::string token;
  std::shared_ptr<HttpClient> client;
  std::vector<store::SyncedSession> synced_sessions;
  std::vector<std::int64_t> uploaded_screenshot_ids;
  // Screenshots an earlier run delivered and could not mark: not sent again.
  std::set<std::int64_t> delivered_screenshots;
};

// Tokens still sealed (their key's store has not answered in this run) are neither sent nor
// taken as refused: the run waits, and nothing is signed out. Checked before reading, since
// once the key is had it stays.
bool tokens_sealed(const SyncDeps& deps) {
  return deps.protector != nullptr && deps.protector->sealed();
}

// What is pending for the stored user; nothing when the store cannot be read or no user is
// stored.
std::optional<PendingUploads> read_pending(const SyncDeps& deps,
                                           const std::filesystem::path& path) {
  auto collected =
      call_catching([&] { return store::collect_pending_uploads(path, *deps.protector, false); });
  if (!collected || !collected->ok() || !(*collected)->user) return std::nullopt;
  return std::move(*collected).value();
}

enum class BulkOutcome { kDelivered, kFailed, kSignedOut };

// One bulk request for `chunk`, retried once after a successful token refresh on 401. The
// sessions of a delivered bulk join run.synced_sessions.
BulkOutcome send_session_bulk(UploadRun& run, const std::vector<SessionRecord>& chunk,
                              const PendingUploads& pending, const std::string& sessions_url) {
  const SyncDeps& deps = run.deps;
  Diagnostics& log = run.log;
  log.out("Monitor: Syncing " + std::to_string(chunk.size()) + " sessions...");
  auto body = std::make_shared<const std::string>(
      records::serialize_session_upload_body(build_session_uploads(chunk, pending.activity_logs)));
  auto bulk_request = [&] {
    HttpRequest request = post_json(sessions_url, run.token, body);
    request.bounds = run.ctx.bounds(deps.limits.bulk_upload, deps.limits.reply_bytes);
    return request;
  };
  auto pair_chunk = [&] {
    for (const SessionRecord& s : chunk) {
      std::optional<std::int64_t> last_sample;
      if (auto it = pending.last_sample_ids.find(s.uuid); it != pending.last_sample_ids.end()) {
        last_sample = it->second;
      }
      run.synced_sessions.push_back(
          {s.uuid, s.is_active, s.end_time, s.idle_seconds, s.deducted_seconds, last_sample});
    }
  };
  HttpResult bulk = run.client->send(bulk_request()).get();
  if (!bulk) {
    log.err("Monitor: Session bulk request error: " + bulk.error());
  } else if (is_success(bulk->status)) {
    log.out("Monitor: Bulk session sync success.");
    pair_chunk();
    return BulkOutcome::kDelivered;
  } else if (bulk->status == 401) {
    log.out("Monitor: 401 Unauthorized. Attempting token refresh...");
    RefreshResult refreshed = refresh_tokens(run.ctx, *run.client, run.user, run.token);
    if (refreshed.outcome == RefreshOutcome::kSignedOut) return BulkOutcome::kSignedOut;
    if (refreshed.outcome == RefreshOutcome::kRefreshed) {
      run.token = refreshed.access_token;
      HttpResult retry = run.client->send(bulk_request()).get();
      if (retry && is_success(retry->status)) {
        log.out("Monitor: Bulk session sync success (after refresh).");
        pair_chunk();
        return BulkOutcome::kDelivered;
      }
    }
  } else {
    log.err("Monitor: Bulk session sync failed. Status: " + status_text(bulk->status));
  }
  return BulkOutcome::kFailed;
}

// Sessions, in bulk requests of at most kSessionsPerBulk: a queue that grew over weeks offline
// would otherwise exceed what a server takes in one body (413 on every run, so that nothing
// would ever leave). Each bulk that the server accepts is kept for marking on its own. False
// when the account was signed out: nothing more may be sent.
bool upload_sessions(UploadRun& run, const PendingUploads& pending) {
  const std::string sessions_url = run.deps.base_url + "/client/sessions";
  for (std::size_t first = 0; first < pending.sessions.size(); first += kSessionsPerBulk) {
    const std::size_t last = std::min(pending.sessions.size(), first + kSessionsPerBulk);
    const std::vector<SessionRecord> chunk(pending.sessions.begin() + static_cast<long>(first),
                                           pending.sessions.begin() + static_cast<long>(last));
    const BulkOutcome outcome = send_session_bulk(run, chunk, pending, sessions_url);
    // Signed out: what earlier bulks delivered is still marked.
    if (outcome == BulkOutcome::kSignedOut) return false;
    // A bulk that did not go through would fail the same way for the next ones in this run.
    if (outcome == BulkOutcome::kFailed) break;
  }
  return true;
}

// Screenshots, awaited in list order. They are read from the store in small batches and at
// most kScreenshotsAhead are started ahead of the one awaited, so a long queue never sits in
// memory at once; the client keeps its connections busy all the same. The ids the server
// accepted join run.uploaded_screenshot_ids.
void upload_screenshots(UploadRun& run) {
  const SyncDeps& deps = run.deps;
  const std::filesystem::path& path = run.path;
  const User& user = run.user;
  const auto total = call_catching([&] { return store::count_screenshots_of(path, user.uuid); });
  if (!total || !total->ok() || **total <= 0) return;
  run.log.out("Monitor: Uploading " + std::to_string(**total) + " screenshots individually...");
  const std::string address = deps.base_url + "/client/screenshots";
  std::deque<std::future<std::optional<std::int64_t>>> in_flight;
  std::deque<PendingScreenshot> ready;
  std::int64_t after_id = 0;
  bool store_done = false;
  // A batch may yield nothing to send (unreadable rows, rows already delivered): the reading
  // goes on past it, so that no row, wherever it stands, holds back the rows after it.
  auto refill = [&] {
    if (store_done || ready.size() >= kScreenshotsAhead) return;
    do {
      auto batch = call_catching([&] {
        return store::read_screenshot_batch(path, user.uuid, after_id, kScreenshotsAhead);
      });
      if (!batch || !batch->ok()) {
        store_done = true;
        return;
      }
      store::ScreenshotBatch& rows = batch->value();
      // A batch that did not move past `after_id` would be read again for ever.
      store_done = rows.end || rows.last_id <= after_id;
      after_id = rows.last_id;
      for (PendingScreenshot& row : rows.screenshots) {
        if (run.delivered_screenshots.count(row.id) == 0) ready.push_back(std::move(row));
      }
    } while (!store_done && ready.empty());
  };
  for (;;) {
    while (in_flight.size() < kScreenshotsAhead) {
      refill();
      if (ready.empty()) break;
      PendingScreenshot row = std::move(ready.front());
      ready.pop_front();
      ScreenshotUpload upload{std::move(row.session_uuid),
                              std::move(row.project_id),
                              std::move(row.image_data),
                              address,
                              run.token,
                              row.id,
                              row.timestamp};
      in_flight.push_back(
          upload_screenshot(std::move(upload), run.client, deps.diagnostics,
                            run.ctx.bounds(deps.limits.screenshot, deps.limits.reply_bytes)));
    }
    if (in_flight.empty()) break;
    try {
      if (std::optional<std::int64_t> id = in_flight.front().get()) {
        run.uploaded_screenshot_ids.push_back(*id);
      }
    } catch (...) {
      // A task that ended abnormally counts as a failure.
    }
    in_flight.pop_front();
  }
}

// Marks `sessions` and `screenshot_ids` in the database at `path`. What cannot be marked is
// kept in `unmarked` (which it then holds alone) with one line when the failure begins; a
// success after such a line says so.
void mark_or_keep(const RunContext& ctx, const std::filesystem::path& path,
                  std::vector<store::SyncedSession> sessions,
                  std::vector<std::int64_t> screenshot_ids) {
  if (sessions.empty() && screenshot_ids.empty()) return;
  Diagnostics& log = *ctx.deps.diagnostics;
  const auto marked = call_catching([&] {
    Status status = store::mark_uploaded(path, sessions, screenshot_ids);
    return status ? std::string() : status.error();
  });
  const std::string error = marked ? *marked : std::string("the marking ended abnormally");
  UnmarkedDeliveries* unmarked = ctx.unmarked;
  if (error.empty()) {
    if (unmarked != nullptr && unmarked->reported) {
      log.out("Monitor: Delivered items marked as uploaded again.");
    }
    if (unmarked != nullptr) *unmarked = UnmarkedDeliveries{};
    return;
  }
  if (unmarked == nullptr) {
    log.err("Monitor: Could not mark delivered items as uploaded: " + error);
    return;
  }
  if (!unmarked->reported) {
    log.err("Monitor: Could not mark delivered items as uploaded: " + error +
            ". They are not sent again; each upload retries the marking.");
  }
  // The open session is sent by every run anyway; only what marking would settle is kept.
  std::erase_if(sessions, [](const store::SyncedSession& s) { return s.is_active; });
  *unmarked = UnmarkedDeliveries{path, std::move(sessions), std::move(screenshot_ids), true};
}

// Retries the marking that earlier runs could not do. Deliveries into another database than
// the one the run reads now are let go: that file is not the store any more.
void retry_unmarked(const RunContext& ctx, const std::filesystem::path& path) {
  UnmarkedDeliveries* unmarked = ctx.unmarked;
  if (unmarked == nullptr) return;
  if (unmarked->path != path) {
    *unmarked = UnmarkedDeliveries{};
    return;
  }
  mark_or_keep(ctx, path, unmarked->sessions, unmarked->screenshot_ids);
}

// Leaves out of `pending` the sessions the server already has with these very figures.
void leave_out_delivered(PendingUploads& pending, const UnmarkedDeliveries* unmarked) {
  if (unmarked == nullptr || unmarked->sessions.empty()) return;
  std::erase_if(pending.sessions, [&](const SessionRecord& s) {
    return std::any_of(
        unmarked->sessions.begin(), unmarked->sessions.end(), [&](const store::SyncedSession& d) {
          return !s.is_active && d.uuid == s.uuid && d.end_time == s.end_time &&
                 d.idle_seconds == s.idle_seconds && d.deducted_seconds == s.deducted_seconds;
        });
  });
}

// Marks what the server accepted in this run, with what earlier runs could not mark, in the
// database the state names now.
void mark_accepted(UploadRun& run) {
  const std::filesystem::path mark_path = run.deps.state->db_path();
  std::vector<store::SyncedSession> sessions = std::move(run.synced_sessions);
  std::vector<std::int64_t> screenshot_ids = std::move(run.uploaded_screenshot_ids);
  if (UnmarkedDeliveries* unmarked = run.ctx.unmarked;
      unmarked != nullptr && unmarked->path == mark_path) {
    sessions.insert(sessions.begin(), unmarked->sessions.begin(), unmarked->sessions.end());
    screenshot_ids.insert(screenshot_ids.begin(), unmarked->screenshot_ids.begin(),
                          unmarked->screenshot_ids.end());
  }
  mark_or_keep(run.ctx, mark_path, std::move(sessions), std::move(screenshot_ids));
}

}  // namespace

void run_upload(const RunContext& ctx) {
  if (tokens_sealed(ctx.deps)) return;
  std::filesystem::path path = ctx.deps.state->db_path();
  retry_unmarked(ctx, path);
  std::optional<PendingUploads> pending = read_pending(ctx.deps, path);
  if (!pending) return;
  leave_out_delivered(*pending, ctx.unmarked);
  Result<std::shared_ptr<HttpClient>> client = HttpClient::create(ctx.deps.http);
  if (!client) {
    // Nothing was sent: everything stays queued for the next run.
    ctx.deps.diagnostics->err("Monitor: Upload error: " + client.error());
    return;
  }
  UploadRun run(ctx, std::move(path), *pending->user, std::move(*client));
  if (ctx.unmarked != nullptr) {
    run.delivered_screenshots.insert(ctx.unmarked->screenshot_ids.begin(),
                                     ctx.unmarked->screenshot_ids.end());
  }
  if (upload_sessions(run, *pending)) upload_screenshots(run);
  mark_accepted(run);
}

}  // namespace pellwick::sync
