#pragma once
// JSON forms of `User` and `Project`: the login argument the page sends (read from a parsed
// tree) and the answer of check_auth (written as compact text).
//
// Readers give a complete record or the text of the first problem met:
//   "invalid type: {found}, expected {expected}"   expected "struct User", "struct Project",
//                                                  "a string" or "a sequence"
//   "missing field `{key}`", "duplicate field `{key}`"
//   "invalid length {n}, expected {expected}"      "struct User with 7 elements",
//                                                  "struct Project with 2 elements" (too short,
//                                                  n = elements present) or "fewer elements in
//                                                  array" (too long, n = whole length)
// Object members are visited in ascending byte order of their keys, so with several bad members
// the one whose key sorts first is reported; then missing fields in declaration order.
// Unknown keys are skipped unexamined. Texts are taken as they stand (an empty string is present).
// Stateless; any thread.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/types.h"

namespace pellwick::records {

// An object goes to deserialize_user_object, an array to deserialize_user_array; any other
// value is refused with expected "struct User".
Result<User> deserialize_user(const boost::json::value& value);
Result<User> deserialize_user_object(const boost::json::object& object);
Result<User> deserialize_user_array(const boost::json::array& array);

Result<std::vector<Project>> deserialize_project_list(const boost::json::value& value);
Result<Project> deserialize_project_object(const boost::json::object& object);
Result<Project> deserialize_project_array(const boost::json::array& array);

// Compact text of one object with all seven members in declaration order (uuid, name, email,
// token, refresh_token, projects, current_project_id); absent optionals are written as null.
std::string serialize_user(const User& user);
// The `projects` member: an array of {"id":..,"name":..} objects in list order.
boost::json::array serialize_user_projects(const std::vector<Project>& projects);

}  // namespace pellwick::records
