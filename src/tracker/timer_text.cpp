/*
 * Turns a count of seconds into the timer's "HH:MM:SS" text using division and remainder.
 */
#include "tracker/timer_text.h"

#include <cstdio>

namespace pellwick::tracker {

std::string format_hms(std::uint64_t total_seconds) {
  char buf[40];
  // For example, 3,725 seconds gives 3725/3600 = 1, 3725%3600/60 = 2 and 3725%60 = 5, which reads
  // "01:02:05".
  const int n = std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu",
                              static_cast<unsigned long long>(total_seconds / 3600),
                              static_cast<unsigned long long>(total_seconds % 3600 / 60),
                              static_cast<unsigned long long>(total_seconds % 60));
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace pellwick::tracker
