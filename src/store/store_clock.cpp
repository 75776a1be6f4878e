#include "store/store_clock.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace pellwick::store {
namespace {

constexpr std::int64_t kHour = 3600;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::tm local_tm(std::int64_t secs) {
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::int64_t utc_offset(std::int64_t secs) { return local_tm(secs).tm_gmtoff; }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Local wall time as a count of seconds is f(t) = t + offset(t). The day starts at the first
// instant t with f(t) >= local midnight: in a gap that is the transition (the first existing
// instant of the date), in an overlap the earlier midnight. f is increasing between offset
// changes, so the search walks the hours before now and splits any hour whose offset changes
// at its transition.
std::int64_t local_day_start_ms(std::int64_t now_ms) {
  const std::int64_t now = floor_div(now_ms, 1000);
  const std::tm today = local_tm(now);
  const std::int64_t midnight =
      days_from_civil(std::int64_t{today.tm_year} + 1900, static_cast<unsigned>(today.tm_mon + 1),
                      static_cast<unsigned>(today.tm_mday)) *
      86400;

  // Offsets stay within a day of each other, so two days back local time is before midnight.
  std::int64_t a = now - 50 * kHour;
  while (a <= now) {
    const std::int64_t b = std::min(a + kHour - 1, now);
    const std::int64_t oa = utc_offset(a);
    const std::int64_t ob = utc_offset(b);
    std::int64_t change = b + 1;  // first second with offset ob, when it differs from oa
    if (oa != ob) {
      std::int64_t lo = a;  // offset oa
      std::int64_t hi = b;  // offset ob
      while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (utc_offset(mid) == oa ? lo : hi) = mid;
      }
      change = hi;
    }
    if (const std::int64_t c = std::max(a, midnight - oa); c < change) return c * 1000;
    if (oa != ob) {
      if (const std::int64_t c = std::max(change, midnight - ob); c <= b) return c * 1000;
    }
    a = b + 1;
  }
  return now * 1000;  // unreachable: f(now) >= midnight
}

Result<std::string> new_session_uuid() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string("random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace pellwick::store
