#pragma once
// JSON forms of what the bulk upload sends: `SessionUpload` with its `ActivityLog` samples.
// Objects list their keys in ascending byte order (not declaration order); absent `endTime` and
// `url` are written as null with the key present; `activityLogs` is left out when the record has
// no list. Writing cannot fail. Stateless; any thread.

#include <boost/json/object.hpp>
#include <string>
#include <vector>

#include "records/types.h"

namespace pellwick::records {

// {"appName","timestamp","url","windowTitle"}.
boost::json::object serialize_activity_log(const ActivityLog& log);

// {["activityLogs"],"deductedSeconds","endTime","idleSeconds","isActive","keyboardEvents",
//  "mouseEvents","projectId","startTime","uuid"}.
boost::json::object serialize_session_upload(const SessionUpload& session);

// The request body of the bulk upload: the array of all sessions in the given order, as compact
// JSON text.
std::string serialize_session_upload_body(const std::vector<SessionUpload>& sessions);

}  // namespace pellwick::records
