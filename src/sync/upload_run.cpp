#include "sync/upload_run.h"

#include <algorithm>
#include <boost/json.hpp>
#include <deque>
#include <future>

#include "records/session_upload_json.h"
#include "store/pending_store.h"
#include "store/sync_store.h"
#include "store/users_store.h"
#include "sync/screenshot_upload.h"
#include "sync/status_text.h"
#include "sync/task_runner.h"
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

void run_upload(const RunContext& ctx) {
  const SyncDeps& deps = ctx.deps;
  Diagnostics& log = *deps.diagnostics;

  // Tokens still sealed (their key's store has not answered in this run) are neither sent nor
  // taken as refused: the run waits, and nothing is signed out. Checked before reading, since
  // once the key is had it stays.
  if (deps.protector != nullptr && deps.protector->sealed()) return;

  // Read what is pending.
  const std::filesystem::path path = deps.state->db_path();
  auto collected =
      blocking_job([&] { return store::collect_pending_uploads(path, *deps.protector, false); });
  if (!collected || !collected->ok() || !(*collected)->user) return;
  PendingUploads pending = std::move(*collected).value();
  const User user = *pending.user;

  std::string token = user.token;
  std::shared_ptr<HttpClient> client = HttpClient::create(deps.http);
  std::vector<store::SyncedSession> synced_sessions;
  std::vector<std::int64_t> uploaded_screenshot_ids;
  auto mark = [&](const std::vector<store::SyncedSession>& sessions,
                  const std::vector<std::int64_t>& screenshot_ids) {
    if (sessions.empty() && screenshot_ids.empty()) return;
    const std::filesystem::path mark_path = deps.state->db_path();
    blocking_void_job([&] { store::mark_uploaded(mark_path, sessions, screenshot_ids); });
  };

  // Sessions, in bulk requests of at most kSessionsPerBulk: a queue that grew over weeks
  // offline would otherwise exceed what a server takes in one body (413 on every run, so that
  // nothing would ever leave). Each bulk that the server accepts is marked on its own.
  const std::string sessions_url = deps.base_url + "/client/sessions";
  for (std::size_t first = 0; first < pending.sessions.size(); first += kSessionsPerBulk) {
    const std::size_t last = std::min(pending.sessions.size(), first + kSessionsPerBulk);
    const std::vector<SessionRecord> chunk(pending.sessions.begin() + static_cast<long>(first),
                                           pending.sessions.begin() + static_cast<long>(last));
    log.out("Monitor: Syncing " + std::to_string(chunk.size()) + " sessions...");
    auto body = std::make_shared<const std::string>(records::serialize_session_upload_body(
        build_session_uploads(chunk, pending.activity_logs)));
    auto bulk_request = [&] {
      HttpRequest request = post_json(sessions_url, token, body);
      request.bounds = ctx.bounds(deps.limits.bulk_upload, deps.limits.reply_bytes);
      return request;
    };
    auto pair_chunk = [&] {
      for (const SessionRecord& s : chunk) {
        synced_sessions.push_back(
            {s.uuid, s.is_active, s.end_time, s.idle_seconds, s.deducted_seconds});
      }
    };
    bool delivered = false;
    HttpResult bulk = client->send(bulk_request()).get();
    if (!bulk) {
      log.err("Monitor: Session bulk request error: " + bulk.error());
    } else if (is_success(bulk->status)) {
      log.out("Monitor: Bulk session sync success.");
      pair_chunk();
      delivered = true;
    } else if (bulk->status == 401) {
      log.out("Monitor: 401 Unauthorized. Attempting token refresh...");
      RefreshResult refreshed = refresh_tokens(ctx, *client, user, token);
      if (refreshed.outcome == RefreshOutcome::kSignedOut) {
        // Signed out: nothing more is sent; what earlier bulks delivered is still marked.
        mark(synced_sessions, {});
        return;
      }
      if (refreshed.outcome == RefreshOutcome::kRefreshed) {
        token = refreshed.access_token;
        HttpResult retry = client->send(bulk_request()).get();
        if (retry && is_success(retry->status)) {
          log.out("Monitor: Bulk session sync success (after refresh).");
          pair_chunk();
          delivered = true;
        }
      }
    } else {
      log.err("Monitor: Bulk session sync failed. Status: " + status_text(bulk->status));
    }
    // A bulk that did not go through would fail the same way for the next ones in this run.
    if (!delivered) break;
  }

  // Screenshots, awaited in list order. They are read from the store in small batches and at
  // most kScreenshotsAhead are started ahead of the one awaited, so a long queue never sits in
  // memory at once; the client keeps its connections busy all the same.
  const auto total = blocking_job([&] { return store::count_screenshots_of(path, user.uuid); });
  if (total && total->ok() && **total > 0) {
    log.out("Monitor: Uploading " + std::to_string(**total) + " screenshots individually...");
    const std::string address = deps.base_url + "/client/screenshots";
    std::deque<std::future<std::optional<std::int64_t>>> in_flight;
    std::deque<PendingScreenshot> ready;
    std::int64_t after_id = 0;
    bool store_done = false;
    auto refill = [&] {
      if (store_done || ready.size() >= kScreenshotsAhead) return;
      auto batch = blocking_job([&] {
        return store::read_screenshot_batch(path, user.uuid, after_id, kScreenshotsAhead);
      });
      if (!batch || !batch->ok()) {
        store_done = true;
        return;
      }
      store::ScreenshotBatch& rows = batch->value();
      after_id = rows.last_id;
      store_done = rows.end;
      for (PendingScreenshot& row : rows.screenshots) ready.push_back(std::move(row));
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
                                token,
                                row.id,
                                row.timestamp};
        in_flight.push_back(
            upload_screenshot(std::move(upload), client, deps.diagnostics,
                              ctx.bounds(deps.limits.screenshot, deps.limits.reply_bytes)));
      }
      if (in_flight.empty()) break;
      try {
        if (std::optional<std::int64_t> id = in_flight.front().get()) {
          uploaded_screenshot_ids.push_back(*id);
        }
      } catch (...) {
        // A task that ended abnormally counts as a failure.
      }
      in_flight.pop_front();
    }
  }

  // Mark what the server accepted.
  mark(synced_sessions, uploaded_screenshot_ids);
}

}  // namespace pellwick::sync
