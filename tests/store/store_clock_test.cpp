/*
 * Tests two store clock helpers: local_day_start_ms, checked against a table of instants under
 * fixed TZ strings, and new_session_uuid, checked for format and uniqueness over repeated draws.
 * Each day-start case installs its own zone through ScopedTimeZone, which restores the previous TZ
 * when it goes out of scope, so no case sees another's zone.
 */
#include "store/store_clock.h"

#include <gtest/gtest.h>

#include "store_test_support.h"

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>

namespace pellwick::store {
namespace {

using testing::ScopedTimeZone;

// Expected day starts are written as an instant minus whole hours, e.g. the previous day's start
// is 24 * kHourMs before the next one.
constexpr std::int64_t kHourMs = 3'600'000;

// One expectation: a POSIX TZ string, an instant in ms since the epoch, and the local day start
// the helper must return for it.
struct DayStartCase {
  const char* what;
  const char* tz;
  std::int64_t now;
  std::int64_t day_start;
};

TEST(StoreClock, LocalDayStart) {
  // UTC-3, summer time UTC-2 from the second Sunday of March 00:00 (midnight is skipped) to
  // the first Sunday of November 01:00 (00:00 to 00:59 occur twice).
  const char* kShiftAtMidnight = "XST3XDT,M3.2.0/0,M11.1.0/1";
  const std::int64_t mar8_0300z = 1772938800000;  // 2026-03-08T03:00Z, 01:00 XDT
  const std::int64_t nov1_0200z = 1793498400000;  // 2026-11-01T02:00Z, 00:00 XDT
  // Worked: in "ABC-14" (UTC+14) the instant is 02:00 local, so the day starts 2 hours earlier; in
  // the gap cases local midnight does not exist, so the day starts at 01:00 local; in the overlap
  // cases the first of the two midnights is expected, even during the repeated hour.
  const DayStartCase cases[] = {
      {"UTC midday", "UTC0", 1793534400000, 1793491200000},
      {"UTC midnight itself", "UTC0", 1793491200000, 1793491200000},
      {"UTC a millisecond before midnight", "UTC0", 1793491200000 - 1,
       1793491200000 - 24 * kHourMs},
      {"east of UTC, local date ahead", "ABC-14", 1772971200000, 1772971200000 - 2 * kHourMs},
      {"gap: first existing instant", kShiftAtMidnight, mar8_0300z + 9 * kHourMs, mar8_0300z},
      {"gap: at the first existing instant", kShiftAtMidnight, mar8_0300z, mar8_0300z},
      {"gap: the day before", kShiftAtMidnight, mar8_0300z - 1, mar8_0300z - 24 * kHourMs},
      {"overlap: the earlier midnight", kShiftAtMidnight, nov1_0200z + 10 * kHourMs, nov1_0200z},
      {"overlap: during the repeated hour", kShiftAtMidnight, nov1_0200z + 90 * 60'000, nov1_0200z},
      {"overlap: at the earlier midnight", kShiftAtMidnight, nov1_0200z, nov1_0200z},
      {"overlap: the day before", kShiftAtMidnight, nov1_0200z - 1, nov1_0200z - 24 * kHourMs},
  };
  for (const DayStartCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared inside the loop so each case's zone is undone before the next case sets its own.
    ScopedTimeZone tz(c.tz);
    EXPECT_EQ(local_day_start_ms(c.now), c.day_start);
  }
}

TEST(StoreClock, SessionUuidsAreVersion4AndDistinct) {
  // Lowercase hex only, version digit 4 and a variant digit of 8, 9, a or b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto uuid = new_session_uuid();
    ASSERT_TRUE(uuid.ok());
    EXPECT_TRUE(std::regex_match(*uuid, form)) << *uuid;
    seen.insert(*uuid);
  }
  // 200 distinct set entries means no draw repeated an earlier one.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace pellwick::store
