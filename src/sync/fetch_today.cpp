#include "records/sync_session_json.h"
#include "store/sync_store.h"
#include "store/users_store.h"
#include "sync/catching_call.h"
#include "sync/status_text.h"
#include "sync/token_refresh.h"
#include "sync/upload_run.h"

namespace pellwick::sync {

void run_fetch(const RunContext& ctx) {
  const SyncDeps& deps = ctx.deps;
  // Sealed tokens are not sent; the fetch waits for a run in which they open.
  if (deps.protector != nullptr && deps.protector->sealed()) return;
  const std::filesystem::path path = deps.state->db_path();
  auto user = call_catching([&] { return store::open_db_get_user(path, *deps.protector); });
  if (!user || !*user) return;

  Result<std::shared_ptr<HttpClient>> created = HttpClient::create(deps.http);
  if (!created) {
    deps.diagnostics->err("Monitor: Fetch daily sessions error: " + created.error());
    return;
  }
  std::shared_ptr<HttpClient> client = std::move(*created);
  auto today_request = [&](const std::string& token) {
    HttpRequest request;
    request.url = deps.base_url + "/client/sessions/today";
    request.headers = {"Authorization: Bearer " + token};
    request.read_body = true;
    request.bounds = ctx.bounds(deps.limits.fetch, deps.limits.today_reply_bytes);
    return request;
  };
  HttpResult answer = client->send(today_request((*user)->token)).get();
  // An expired access token takes the road of the bulk upload: one refresh, one retry.
  if (answer && answer->status == 401) {
    deps.diagnostics->out("Monitor: 401 Unauthorized. Attempting token refresh...");
    RefreshResult refreshed = refresh_tokens(ctx, *client, **user, (*user)->token);
    if (refreshed.outcome != RefreshOutcome::kRefreshed) return;
    answer = client->send(today_request(refreshed.access_token)).get();
  }
  client.reset();

  if (!answer) {
    deps.diagnostics->err("Monitor: Fetch daily sessions error: " + answer.error());
    return;
  }
  if (answer->status < 200 || answer->status > 299) {
    deps.diagnostics->err("Monitor: Failed to fetch daily sessions. Status: " +
                          status_text(answer->status));
    return;
  }
  if (!answer->body_complete) return;
  auto sessions = records::deserialize_sync_session_list(answer->body);
  if (!sessions) return;
  deps.diagnostics->out("Monitor: Fetched " + std::to_string(sessions->size()) +
                        " sessions from server.");

  // The sessions are the fetched account's, whoever is signed in by now: the merge books them
  // to that account and only while it is still the signed-in one.
  const std::filesystem::path merge_path = deps.state->db_path();
  const std::string owner = (*user)->uuid;
  call_catching_void(
      [&] { (void)store::import_server_sessions(merge_path, *sessions, owner, *deps.clock); });
}

}  // namespace pellwick::sync
