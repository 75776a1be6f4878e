#include "sync/token_refresh.h"

#include <boost/json.hpp>

#include "store/users_store.h"
#include "sync/catching_call.h"
#include "sync/status_text.h"

namespace pellwick::sync {
namespace json = boost::json;
namespace {

// The statuses with which a server says that the refresh token itself is no good. Anything
// else (5xx, a proxy's 404 or 407, a redirect to a portal) says nothing about the account.
bool refresh_refused(long status) { return status == 400 || status == 401 || status == 403; }

void sign_out(const RunContext& ctx) {
  ctx.deps.diagnostics->out("Monitor: Token refresh failed. Logging out.");
  const std::filesystem::path path = ctx.deps.state->db_path();
  call_catching_void([&] { store::clear_local_data(path, *ctx.deps.clock); });
  try {
    ctx.deps.shell->emit("logout-user", nullptr);
  } catch (...) {
    // A failed emission is ignored.
  }
}

}  // namespace

RefreshResult refresh_tokens(const RunContext& ctx, HttpClient& client, const User& user,
                             const std::string& rejected_token) {
  const SyncDeps& deps = ctx.deps;
  std::lock_guard refreshing(ctx.refresh_mutex);

  // The account as it is stored now: another run may have refreshed while this one waited for
  // the lock, or the account may have signed out (and another one in) since this run began.
  const std::filesystem::path path = deps.state->db_path();
  auto stored = call_catching([&] { return store::open_db_get_user(path, *deps.protector); });
  if (!stored || !*stored || (*stored)->uuid != user.uuid) return {};
  const User current = **stored;
  if (current.token != rejected_token) return {RefreshOutcome::kRefreshed, current.token};

  HttpRequest refresh;
  refresh.method = "POST";
  refresh.url = deps.base_url + "/auth/refresh-tokens";
  refresh.read_body = true;
  refresh.bounds = ctx.bounds(deps.limits.refresh, deps.limits.reply_bytes);
  if (current.refresh_token) {
    refresh.headers = {"Content-Type: application/json"};
    refresh.body = std::make_shared<const std::string>(
        json::serialize(json::object{{"refreshToken", *current.refresh_token}}));
  } else {
    refresh.headers = {"Authorization: Bearer " + current.token};
  }
  HttpResult answer = client.send(std::move(refresh)).get();
  if (!answer) {
    deps.diagnostics->out("Monitor: Token refresh request failed.");
    return {};
  }
  if (refresh_refused(answer->status)) {
    sign_out(ctx);
    return {RefreshOutcome::kSignedOut, {}};
  }
  if (answer->status < 200 || answer->status > 299) {
    deps.diagnostics->err("Monitor: Token refresh failed. Status: " + status_text(answer->status));
    return {};
  }
  std::optional<RefreshedTokens> tokens =
      answer->body_complete ? read_refresh_answer(answer->body) : std::nullopt;
  if (!tokens) return {};
  deps.diagnostics->out("Monitor: Token refreshed successfully.");
  const std::filesystem::path save_path = deps.state->db_path();
  call_catching_void([&] {
    store::save_tokens(save_path, tokens->access, tokens->refresh, current.uuid, *deps.protector);
  });
  return {RefreshOutcome::kRefreshed, tokens->access};
}

}  // namespace pellwick::sync
