#pragma once
// Readers of the JSON request bodies the server accepts. Each either yields the whole request
// or one error text fit for a 400 reply; nothing is partly read. Unknown keys are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "server_store.h"

namespace pellwick::server {

struct SignInRequest {
  std::string email;
  std::string password;
};

struct ScreenshotRequest {
  std::string session_uuid;  // canonical lowercase UUID
  std::string project_id;
  std::int64_t timestamp = 0;  // not negative
  std::string image;           // decoded bytes, not empty
  std::string file_ext;        // "webp"
};

Result<SignInRequest> read_sign_in(std::string_view body);
// The refresh token of a refresh request; none for an empty body.
Result<std::optional<std::string>> read_refresh(std::string_view body);
Result<std::vector<SessionIn>> read_session_uploads(std::string_view body);
Result<ScreenshotRequest> read_screenshot(std::string_view body);

}  // namespace pellwick::server
