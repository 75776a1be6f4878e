#pragma once
// The 32-byte master key that seals the stored tokens, and the two places it may live.
// Neither function logs anything; key bytes never leave these functions but through the result.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.h"

namespace pellwick::platform {

using MasterKey = std::array<std::uint8_t, 32>;

// The key file `master.key` in `dir`: raw key bytes, mode 0600. A missing `dir` (and any missing
// parent) is created with mode 0700; an existing file keeps its mode. A missing file is created
// with a fresh random key; a file of the wrong size (damaged) is replaced by a fresh key.
// Concurrent callers in several processes end up with the same key (the file appears whole, at
// once). Errors: the directory or file cannot be made or read.
Result<MasterKey> load_or_create_key_file(const std::filesystem::path& dir);

// The key file's key when the file exists whole, else nullopt. Never creates anything.
std::optional<MasterKey> read_key_file(const std::filesystem::path& dir);

// The key kept in the Secret Service under this application's schema. When the service answers
// without a key, `new_key` is stored there and returned. Errors: the service did not answer
// within `timeout` (the pending call is cancelled and left to end on its own thread), or it
// refused the lookup or the store. Blocks the caller for at most about `timeout`.
Result<MasterKey> load_or_store_secret_service_key(const MasterKey& new_key,
                                                   std::chrono::milliseconds timeout);

}  // namespace pellwick::platform
