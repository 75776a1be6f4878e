#include "records/session_upload_json.h"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace pellwick::records {

// boost::json::object keeps insertion order, so the members are inserted already sorted.

boost::json::object serialize_activity_log(const ActivityLog& log) {
  boost::json::object object;
  object.reserve(4);
  object.emplace("appName", log.app_name);
  object.emplace("timestamp", log.timestamp);
  object.emplace("url", log.url ? boost::json::value(*log.url) : boost::json::value(nullptr));
  object.emplace("windowTitle", log.window_title);
  return object;
}

boost::json::object serialize_session_upload(const SessionUpload& session) {
  boost::json::object object;
  object.reserve(10);
  if (session.activity_logs) {
    boost::json::array logs;
    logs.reserve(session.activity_logs->size());
    for (const auto& log : *session.activity_logs) logs.emplace_back(serialize_activity_log(log));
    object.emplace("activityLogs", std::move(logs));
  }
  object.emplace("deductedSeconds", session.deducted_seconds);
  object.emplace("endTime", session.end_time ? boost::json::value(*session.end_time)
                                             : boost::json::value(nullptr));
  object.emplace("idleSeconds", session.idle_seconds);
  object.emplace("isActive", session.is_active);
  object.emplace("keyboardEvents", session.keyboard_events);
  object.emplace("mouseEvents", session.mouse_events);
  object.emplace("projectId", session.project_id);
  object.emplace("startTime", session.start_time);
  object.emplace("uuid", session.uuid);
  return object;
}

std::string serialize_session_upload_body(const std::vector<SessionUpload>& sessions) {
  boost::json::array body;
  body.reserve(sessions.size());
  for (const auto& session : sessions) body.emplace_back(serialize_session_upload(session));
  return boost::json::serialize(body);
}

}  // namespace pellwick::records
