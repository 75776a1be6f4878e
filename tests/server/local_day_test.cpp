#include "local_day.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  EXPECT_EQ(ny->start_ms, 1772946000000);  // midnight EST is 5 am UTC
  EXPECT_EQ(ny->end_ms - ny->start_ms, 23 * 3'600'000);
}

TEST(LocalDay, MidnightThatAClockChangeSkipsOrRepeats) {
  struct Case {
    const char* zone;
    std::int64_t now_ms;
    std::int64_t start_ms;
    std::int64_t end_ms;
  } cases[] = {
      // Havana moved its clocks from 00:00 to 01:00 on 2026-03-08: the day begins at 01:00
      // local (05:00 UTC) and lasts 23 hours.
      {"America/Havana", 1772971200000, 1772946000000, 1773028800000},
      // On 2025-11-02 Havana moved its clocks from 01:00 back to 00:00: midnight came twice,
      // and the day begins at the first one (04:00 UTC) and lasts 25 hours.
      {"America/Havana", 1762084800000, 1762056000000, 1762146000000},
  };
  for (const Case& c : cases) {
    auto day = local_day_bounds(c.zone, c.now_ms);
    ASSERT_TRUE(day.ok()) << c.zone << ": " << day.error();
    EXPECT_EQ(day->start_ms, c.start_ms) << c.zone;
    EXPECT_EQ(day->end_ms, c.end_ms) << c.zone;
  }
}

// Each request thread computes its own account's day; none sees another's zone, and the
// process environment is never touched.
TEST(LocalDay, TwoZonesOnTwoThreadsAtOnce) {
  const char* tz_before = std::getenv("TZ");
  const std::optional<std::string> saved =
      tz_before ? std::optional<std::string>(tz_before) : std::nullopt;
  const std::int64_t noon_utc = 1772971200000;  // 2026-03-08 12:00 UTC
  struct Zone {
    const char* name;
    std::int64_t start_ms;
  } zones[] = {
      {"America/New_York", 1772946000000},  // midnight EST is 5 am UTC
      {"Asia/Tokyo", 1772895600000},        // midnight JST is 3 pm UTC the day before
  };
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const Zone& zone : zones) {
    threads.emplace_back([&, zone] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        auto day = local_day_bounds(zone.name, noon_utc + i);
        if (!day.ok() || day->start_ms != zone.start_ms) ++wrong;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const char* tz_after = std::getenv("TZ");
  EXPECT_EQ(tz_after ? std::optional<std::string>(tz_after) : std::nullopt, saved);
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
