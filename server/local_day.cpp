#include "local_day.h"

#include <date/tz.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>

namespace pellwick::server {
namespace {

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
  using std::chrono::milliseconds;
  const date::sys_time<milliseconds> now{milliseconds(now_ms)};
  if (zone == "UTC") {
    const auto start = date::floor<date::days>(now);
    return DayBounds{
        date::sys_time<milliseconds>(start).time_since_epoch().count(),
        date::sys_time<milliseconds>(start + date::days(1)).time_since_epoch().count()};
  }
  try {
    // The zone database is read once and shared; a zone's rules are loaded on first use under
    // the library's own lock, so this runs on any number of threads at once.
    const date::time_zone* tz = date::locate_zone(zone);
    const auto local_midnight = date::floor<date::days>(tz->to_local(now));
    // A midnight that a clock change skips begins the day at the change; of a midnight that
    // occurs twice, the first one counts.
    const auto start = tz->to_sys(local_midnight, date::choose::earliest);
    const auto end = tz->to_sys(local_midnight + date::days(1), date::choose::earliest);
    return DayBounds{date::sys_time<milliseconds>(start).time_since_epoch().count(),
                     date::sys_time<milliseconds>(end).time_since_epoch().count()};
  } catch (const std::exception& e) {
    return make_error(std::string("time zone ") + std::string(zone) + ": " + e.what());
  }
}

}  // namespace pellwick::server
