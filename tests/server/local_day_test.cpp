#include "local_day.h"

#include <gtest/gtest.h>

namespace pellwick::server {
namespace {

TEST(LocalDay, BoundsInZones) {
  // 2026-03-08 12:00:00 UTC, the day New York moves to daylight saving time (a 23-hour day).
  const std::int64_t noon_utc = 1772971200000;
  auto utc = local_day_bounds("UTC", noon_utc);
  ASSERT_TRUE(utc.ok());
  EXPECT_EQ(utc->start_ms, 1772928000000);  // 2026-03-08 00:00 UTC
  EXPECT_EQ(utc->end_ms - utc->start_ms, 86'400'000);

  auto ny = local_day_bounds("America/New_York", noon_utc);
  ASSERT_TRUE(ny.ok());
  EXPECT_EQ(ny->start_ms, 1772946000000);  // 00:00 EST = 05:00 UTC
  EXPECT_EQ(ny->end_ms - ny->start_ms, 23 * 3'600'000);
}

TEST(LocalDay, RefusesNamesOutsideTheZoneDatabase) {
  for (const char* zone : {"", "../etc/passwd", "/etc/localtime", "Europe/../../etc/passwd",
                           "No/Such_Zone", "Europe/Berlin\n"}) {
    EXPECT_FALSE(is_valid_time_zone(zone)) << zone;
    EXPECT_FALSE(local_day_bounds(zone, 0).ok()) << zone;
  }
  EXPECT_TRUE(is_valid_time_zone("Europe/Berlin"));
}

}  // namespace
}  // namespace pellwick::server
