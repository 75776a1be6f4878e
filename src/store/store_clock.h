#pragma once
// Time and identity helpers of the store: the store clock, the start of the local day and
// version-4 session UUIDs. All thread-safe.

#include <cstdint>
#include <string>

#include "common/result.h"
#include "platform/clock.h"

namespace pellwick::store {

// The store clock: whole milliseconds since the Unix epoch (UTC), read once per operation.
inline std::int64_t store_now_ms(platform::Clock& clock) { return clock.now_ms(); }

// Milliseconds since the epoch of the first instant of the local calendar date that contains
// `now_ms`, in the process's local time zone (TZ). When local midnight does not exist (a
// daylight-saving gap) the day starts at the first instant of that date that exists; when it
// occurs twice (an overlap) the day starts at the earlier one. Always <= now_ms.
std::int64_t local_day_start_ms(std::int64_t now_ms);

// A new version-4 UUID, lowercase hyphenated (36 characters), from 16 bytes of the operating
// system's random source (getrandom). Fails only when the random source fails.
Result<std::string> new_session_uuid();

}  // namespace pellwick::store
