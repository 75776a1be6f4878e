#pragma once
// The token refresh that follows a 401 answer, shared by the upload run and the fetch of
// today's sessions. The account is signed out only when the server says the refresh token is
// no good (400, 401 or 403); any other failure keeps both tokens, so a proxy's error page or
// a broken connection never signs anyone out.
//
// Refreshes run one at a time (RunContext::refresh_mutex), each with the tokens as stored at
// that moment. When they changed since the caller's request was refused (another run
// refreshed meanwhile), they are used without a request, so no refresh token is spent twice.
// When the account is no longer the stored one (signed out, or another account signed in),
// nothing is sent and nothing is cleared.
//
// Blocks the calling task's thread (a network request and store jobs).

#include <string>

#include "records/types.h"
#include "sync/http_client.h"
#include "sync/upload_run.h"

namespace pellwick::sync {

enum class RefreshOutcome {
  kRefreshed,  // `access_token` is the token to retry with; the store holds the new tokens
  kSignedOut,  // refused: local account cleared, "logout-user" emitted; the run ends
  kFailed,     // no new token; both tokens kept; the next trigger tries again
};

struct RefreshResult {
  RefreshOutcome outcome = RefreshOutcome::kFailed;
  std::string access_token;
};

// `user` is the account whose request with `rejected_token` was answered 401. Writes the lines
// "Monitor: Token refresh request failed." (no answer), "Monitor: Token refresh failed.
// Logging out." (refused), "Monitor: Token refresh failed. Status: {status}" (standard error;
// any other status) and "Monitor: Token refreshed successfully."; a 2xx answer that yields no
// access token fails without a line.
RefreshResult refresh_tokens(const RunContext& ctx, HttpClient& client, const User& user,
                             const std::string& rejected_token);

}  // namespace pellwick::sync
