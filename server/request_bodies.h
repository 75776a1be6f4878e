#pragma once
// Readers of the JSON request bodies the server accepts. Each either yields the whole request
// or one error text fit for a 400 reply; nothing is partly read. Unknown keys are ignored.

#include <cstdint>
#include <functional>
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

// Asks for `bytes` more memory for what is made from a body (its tree, a decoded image); false
// when the server has none to give now. An empty claim always gives.
using MemoryClaim = std::function<bool(std::size_t bytes)>;
// The error text of a reader whose claim was refused: the request may be tried again later.
inline constexpr std::string_view kNoMemoryNow = "no memory to read the body now";

Result<SignInRequest> read_sign_in(std::string_view body, const MemoryClaim& claim = {});
// The refresh token of a refresh request; none for an empty body.
Result<std::optional<std::string>> read_refresh(std::string_view body,
                                                const MemoryClaim& claim = {});
Result<std::vector<SessionIn>> read_session_uploads(std::string_view body,
                                                    const MemoryClaim& claim = {});
Result<ScreenshotRequest> read_screenshot(std::string_view body, const MemoryClaim& claim = {});

}  // namespace pellwick::server
