#pragma once
// The bounds of the calendar day that contains a moment, in a named IANA time zone.

#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace pellwick::server {

struct DayBounds {
  std::int64_t start_ms = 0;  // local midnight, inclusive
  std::int64_t end_ms = 0;    // next local midnight, exclusive
};

// True for "UTC" and for the names of the system's zone database (/usr/share/zoneinfo);
// names are checked character by character, so no name can leave that directory.
bool is_valid_time_zone(std::string_view zone);

// Any thread, any number at once: the zone rules come from the time-zone library, never from
// the process environment.
Result<DayBounds> local_day_bounds(std::string_view zone, std::int64_t now_ms);

}  // namespace pellwick::server
