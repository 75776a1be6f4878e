#pragma once
// How many items wait for upload: the sessions with status "pending" (the running one among
// them) and the rows of pending_screenshots, whoever recorded them. Activity samples travel
// with their sessions and are not counted. Any thread, on a connection of its own.

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace pellwick::store {

// The open's or the engine's error text on failure.
Result<std::int64_t> count_waiting_items(const std::filesystem::path& path);

}  // namespace pellwick::store
