/*
 * Validates decoded sessions and screenshots against a RecordBounds and the server's clock,
 * returning the first failure as an error prefixed with the caller's `where`. check_session tests
 * in a fixed order (uuid, project id, times, idle and deducted seconds, counts, then each sample's
 * timestamp), so only the earliest fault is reported.
 */
#include "record_checks.h"

#include <algorithm>

#include "credentials.h"

namespace pellwick::server {
namespace {

// The window is inclusive at both ends. With now_ms 1,000,000,000,000 and the default bounds,
// values from 965,440,000,000 to 1,000,086,400,000 pass.
Status check_time(std::int64_t value, std::int64_t now_ms, const RecordBounds& bounds,
                  const std::string& where, const char* field) {
  // Written so that no bound overflows, whatever the value.
  if (value < now_ms - bounds.past_ms || value > now_ms + bounds.future_ms) {
    return make_error(where + "field " + field + " is not a time near the server's clock");
  }
  return ok_status();
}

Status check_project_id(const std::string& id, const RecordBounds& bounds,
                        const std::string& where) {
  // Length in bytes, against project_id_bytes (256 by default).
  if (id.empty() || id.size() > bounds.project_id_bytes) {
    return make_error(where + "field projectId is empty or too long");
  }
  return ok_status();
}

}  // namespace

Status check_session(const SessionIn& s, std::int64_t now_ms, const RecordBounds& bounds,
                     const std::string& where) {
  if (!is_canonical_uuid(s.uuid)) {
    return make_error(where + "field uuid must be a lowercase hyphenated UUID");
  }
  if (auto st = check_project_id(s.project_id, bounds, where); !st) return st;
  if (auto st = check_time(s.start_time, now_ms, bounds, where, "startTime"); !st) return st;
  if (s.end_time) {
    if (auto st = check_time(*s.end_time, now_ms, bounds, where, "endTime"); !st) return st;
    if (*s.end_time < s.start_time) return make_error(where + "field endTime is before startTime");
  }
  // A running session is as long as it has run by the client's clock, which may be ahead.
  std::int64_t end = s.end_time.value_or(s.start_time);
  // An active session's end is pushed to at least now_ms + future_ms, so one started an hour
  // before the server's clock allows 90,000 + 60 seconds by default.
  if (s.is_active) end = std::max(end, now_ms + bounds.future_ms);
  // end is never before start here, so most is at least the slack. A finished session from
  // 1,000,000 to 1,600,000 ms allows 600 + 60 seconds; one with no end that is not active allows
  // only 60.
  const std::int64_t most = (end - s.start_time) / 1000 + bounds.idle_slack_seconds;
  if (s.idle_seconds < 0 || s.idle_seconds > most) {
    return make_error(where + "field idleSeconds is outside the session's length");
  }
  if (s.deducted_seconds < 0 || s.deducted_seconds > most) {
    return make_error(where + "field deductedSeconds is outside the session's length");
  }
  // Counts have no upper bound here.
  if (s.keyboard_events < 0) return make_error(where + "field keyboardEvents is negative");
  if (s.mouse_events < 0) return make_error(where + "field mouseEvents is negative");
  if (s.activity_logs) {
    for (std::size_t i = 0; i < s.activity_logs->size(); ++i) {
      // Prefixes nest, as in "sessions[3]: activityLogs[0]: ".
      const std::string at = where + "activityLogs[" + std::to_string(i) + "]: ";
      if (auto st = check_time((*s.activity_logs)[i].timestamp, now_ms, bounds, at, "timestamp");
          !st) {
        return st;
      }
    }
  }
  return ok_status();
}

Status check_screenshot(const ScreenshotRequest& shot, std::int64_t now_ms,
                        const RecordBounds& bounds) {
  // The session uuid's form and the file extension are checked as the body is read: they name
  // the file.
  if (auto st = check_project_id(shot.project_id, bounds, ""); !st) return st;
  // The empty prefix gives errors such as "field timestamp is not a time near the server's clock".
  return check_time(shot.timestamp, now_ms, bounds, "", "timestamp");
}

}  // namespace pellwick::server
