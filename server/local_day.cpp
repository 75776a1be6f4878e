#include "local_day.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace pellwick::server {
namespace {

std::mutex& tz_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool name_is_safe(std::string_view zone) {
  if (zone.empty() || zone.size() > 64 || zone.front() == '/' || zone.front() == '.') return false;
  if (zone.find("..") != std::string_view::npos) return false;
  for (char c : zone) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

bool is_valid_time_zone(std::string_view zone) {
  if (zone == "UTC") return true;
  if (!name_is_safe(zone)) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(
      std::filesystem::path("/usr/share/zoneinfo") / std::string(zone), ec);
}

Result<DayBounds> local_day_bounds(std::string_view zone, std::int64_t now_ms) {
  if (!is_valid_time_zone(zone)) return make_error("unknown time zone");
  const std::int64_t day_ms = 86'400'000;
  if (zone == "UTC") {
    std::int64_t start = floor_div(now_ms, day_ms) * day_ms;
    return DayBounds{start, start + day_ms};
  }

  std::lock_guard lock(tz_mutex());
  const char* previous = std::getenv("TZ");
  std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  // Built by append: GCC 12 at -O3 reports a false -Wrestrict for ":" + std::string.
  std::string value(":");
  value.append(zone);
  setenv("TZ", value.c_str(), 1);
  tzset();

  std::time_t now = static_cast<std::time_t>(floor_div(now_ms, 1000));
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  std::tm next = local;
  std::time_t start = std::mktime(&local);
  next.tm_mday += 1;
  std::time_t end = std::mktime(&next);

  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  if (start == static_cast<std::time_t>(-1) || end == static_cast<std::time_t>(-1)) {
    return make_error("local time conversion failed");
  }
  return DayBounds{static_cast<std::int64_t>(start) * 1000, static_cast<std::int64_t>(end) * 1000};
}

}  // namespace pellwick::server
