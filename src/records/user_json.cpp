/*
 * Reads User and Project records from a parsed JSON tree and writes a User back as compact text.
 * Each record has an object form, read by read_object, and a positional array form, read by
 * read_array. Both hand each accepted value to a field reader (read_user_field,
 * read_project_field) that picks the member by its index in the record's key table and stores it
 * through the assign overloads. The projects member recurses into deserialize_project_list. Every
 * reader stops at the first failing value and returns that error unchanged, so the caller gets
 * exactly one message.
 */
#include "records/user_json.h"

#include <algorithm>
#include <array>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string_view>

#include "records/json_describe.h"

namespace pellwick::records {
namespace {

constexpr std::string_view kExpectedUser = "struct User";
constexpr std::string_view kExpectedProject = "struct Project";
constexpr std::string_view kExpectedString = "a string";
constexpr std::string_view kExpectedSequence = "a sequence";

// Wraps the same characters without copying, so keys can be compared with the std::string_view key
// tables and texts turned into std::string.
std::string_view view(boost::json::string_view s) { return std::string_view(s.data(), s.size()); }

Error wrong_type(const boost::json::value& found, std::string_view expected) {
  return make_error(invalid_type(describe_value(found), expected));
}

Error missing_field(std::string_view key) {
  return make_error("missing field `" + std::string(key) + "`");
}

Error duplicate_field(std::string_view key) {
  return make_error("duplicate field `" + std::string(key) + "`");
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return make_error("invalid length " + std::to_string(length) + ", expected " +
                    std::string(expected));
}

// Only a JSON string passes: null, numbers, booleans and containers are refused, while "" is
// accepted and stored as an empty text.
Result<std::string> read_string(const boost::json::value& value) {
  if (!value.is_string()) return wrong_type(value, kExpectedString);
  return std::string(view(value.get_string()));
}

Result<std::optional<std::string>> read_optional_string(const boost::json::value& value) {
  // Only null means absent; any other non-string such as false or 0 is a type error, not an absent
  // value.
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_string(value);
  if (!text) return std::move(text).take_error();
  return std::optional<std::string>(std::move(text).value());
}

// The members of an object in ascending byte order of their keys. A parsed tree keeps the
// page's order; the readers' error precedence must not depend on it.
std::vector<const boost::json::key_value_pair*> sorted_members(const boost::json::object& object) {
  std::vector<const boost::json::key_value_pair*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  // Byte order of the keys, so for {"name": 1, "email": 2} email's type error is reported before
  // name's. Stable sorting keeps equal keys next to each other in tree order.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto* a, const auto* b) { return view(a->key()) < view(b->key()); });
  return members;
}

Status assign(std::string& target, const boost::json::value& value) {
  auto text = read_string(value);
  // On failure the target keeps its old value; the caller drops the whole record anyway.
  if (!text) return std::move(text).take_error();
  target = std::move(text).value();
  return ok_status();
}

Status assign(std::optional<std::string>& target, const boost::json::value& value) {
  auto text = read_optional_string(value);
  if (!text) return std::move(text).take_error();
  target = std::move(text).value();
  return ok_status();
}

// Declaration order: the order of the array form and of the missing-field checks.
constexpr std::array<std::string_view, 7> kUserKeys = {
    "uuid", "name", "email", "token", "refresh_token", "projects", "current_project_id"};

// Reads the field of `user` that kUserKeys[field] names.
Status read_user_field(User& user, std::size_t field, const boost::json::value& value) {
  // Case numbers are positions in kUserKeys, and default stands for index 6, current_project_id.
  // Reordering that array without this switch would store values in the wrong members.
  switch (field) {
    case 0:
      return assign(user.uuid, value);
    case 1:
      return assign(user.name, value);
    case 2:
      return assign(user.email, value);
    case 3:
      return assign(user.token, value);
    case 4:
      return assign(user.refresh_token, value);
    case 5: {
      // Only an array is accepted here: [] gives an empty list, while null or an object is refused
      // with expected "a sequence".
      auto projects = deserialize_project_list(value);
      if (!projects) return std::move(projects).take_error();
      user.projects = std::move(projects).value();
      return ok_status();
    }
    default:
      return assign(user.current_project_id, value);
  }
}

constexpr std::array<std::string_view, 2> kProjectKeys = {"id", "name"};

Status read_project_field(Project& project, std::size_t field, const boost::json::value& value) {
  // Index 0 is id; every other index is taken as name.
  return assign(field == 0 ? project.id : project.name, value);
}

// The object form shared by both records: sorted visit, unknown keys skipped, repeats refused,
// then required fields checked in declaration order.
template <typename Record, std::size_t N, typename ReadField>
Result<Record> read_object(const boost::json::object& object,
                           const std::array<std::string_view, N>& keys,
                           const std::array<bool, N>& required, ReadField read_field) {
  // Value-initialised, so optional members that are never read stay absent and the rest keep their
  // defaults until filled.
  Record record{};
  // One flag per declared key, used both to refuse a repeated key and for the required check after
  // the loop.
  std::array<bool, N> seen{};
  for (const auto* member : sorted_members(object)) {
    const auto key = view(member->key());
    const auto it = std::find(keys.begin(), keys.end(), key);
    // Unknown keys are dropped before their value is looked at, so no value under an unknown key,
    // however nested, can cause an error.
    if (it == keys.end()) continue;
    const auto field = static_cast<std::size_t>(it - keys.begin());
    // Checked before the value is read; sorting puts equal keys side by side, so the second
    // occurrence is the one refused.
    if (seen[field]) return duplicate_field(key);
    seen[field] = true;
    // A bad value ends the read at once. Missing-field checks are reached only when every known
    // member read cleanly, so a bad email outranks a missing uuid.
    if (auto status = read_field(record, field, member->value()); !status) {
      return std::move(status).take_error();
    }
  }
  for (std::size_t field = 0; field < N; ++field) {
    // Declaration order decides: a User object lacking both email and token reports `email`.
    if (required[field] && !seen[field]) return missing_field(keys[field]);
  }
  return record;
}

template <typename Record, std::size_t N, typename ReadField>
Result<Record> read_array(const boost::json::array& array, std::string_view short_expected,
                          ReadField read_field) {
  Record record{};
  // The positions that are present are read before the length is judged, so a type error in
  // element 1 of a three-element User array is reported instead of "invalid length 3". An
  // eight-element array whose first seven read cleanly gives "invalid length 8, expected fewer
  // elements in array".
  const std::size_t present = std::min(array.size(), N);
  for (std::size_t field = 0; field < present; ++field) {
    if (auto status = read_field(record, field, array[field]); !status) {
      return std::move(status).take_error();
    }
  }
  if (array.size() < N) return invalid_length(array.size(), short_expected);
  if (array.size() > N) return invalid_length(array.size(), "fewer elements in array");
  return record;
}

}  // namespace

Result<User> deserialize_user(const boost::json::value& value) {
  if (value.is_object()) return deserialize_user_object(value.get_object());
  if (value.is_array()) return deserialize_user_array(value.get_array());
  return wrong_type(value, kExpectedUser);
}

Result<User> deserialize_user_object(const boost::json::object& object) {
  // refresh_token (index 4) and current_project_id (index 6) may be left out of the object form.
  // The array form needs all seven positions, although those two may hold null.
  constexpr std::array<bool, 7> kRequired = {true, true, true, true, false, true, false};
  return read_object<User>(object, kUserKeys, kRequired, read_user_field);
}

Result<User> deserialize_user_array(const boost::json::array& array) {
  return read_array<User, 7>(array, "struct User with 7 elements", read_user_field);
}

Result<std::vector<Project>> deserialize_project_list(const boost::json::value& value) {
  if (!value.is_array()) return wrong_type(value, kExpectedSequence);
  std::vector<Project> projects;
  // Reserves for the whole array, because all elements are needed for success.
  projects.reserve(value.get_array().size());
  for (const auto& element : value.get_array()) {
    // Each element must itself be an object or an array; anything else is refused as not a struct
    // Project, and the first failing element ends the list.
    Result<Project> project = element.is_object() ? deserialize_project_object(element.get_object())
                              : element.is_array()
                                  ? deserialize_project_array(element.get_array())
                                  : Result<Project>(wrong_type(element, kExpectedProject));
    if (!project) return std::move(project).take_error();
    projects.push_back(std::move(project).value());
  }
  return projects;
}

Result<Project> deserialize_project_object(const boost::json::object& object) {
  constexpr std::array<bool, 2> kRequired = {true, true};
  return read_object<Project>(object, kProjectKeys, kRequired, read_project_field);
}

Result<Project> deserialize_project_array(const boost::json::array& array) {
  return read_array<Project, 2>(array, "struct Project with 2 elements", read_project_field);
}

boost::json::array serialize_user_projects(const std::vector<Project>& projects) {
  boost::json::array array;
  array.reserve(projects.size());
  for (const auto& project : projects) {
    boost::json::object object;
    // Inserted as id then name, the order the array form of deserialize_project_array expects.
    object.emplace("id", project.id);
    object.emplace("name", project.name);
    array.emplace_back(std::move(object));
  }
  return array;
}

std::string serialize_user(const User& user) {
  const auto optional = [](const std::optional<std::string>& text) -> boost::json::value {
    // An absent optional becomes null, so the member is always written, and read_optional_string
    // reads it back as absent.
    if (!text) return nullptr;
    return boost::json::value(*text);
  };
  // boost::json::object keeps insertion order, which here is the declaration order.
  boost::json::object object;
  object.emplace("uuid", user.uuid);
  object.emplace("name", user.name);
  object.emplace("email", user.email);
  object.emplace("token", user.token);
  object.emplace("refresh_token", optional(user.refresh_token));
  object.emplace("projects", serialize_user_projects(user.projects));
  object.emplace("current_project_id", optional(user.current_project_id));
  // For a user without a refresh token, projects or current project, the text carries
  // "refresh_token":null,"projects":[],"current_project_id":null.
  return boost::json::serialize(object);
}

}  // namespace pellwick::records
