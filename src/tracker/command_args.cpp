#include "tracker/command_args.h"

#include <vector>

#include "records/json_args.h"

namespace pellwick::tracker {
namespace {

template <typename T>
Result<T> with_context(Result<T> decoded, std::string_view command, std::string_view key) {
  if (decoded) return decoded;
  return make_error(arg_error_text(command, key, decoded.error()));
}

std::string too_long(std::size_t size, std::size_t max_bytes) {
  return "a string of " + std::to_string(size) + " bytes, expected at most " +
         std::to_string(max_bytes);
}

}  // namespace

const boost::json::object& args_object(const boost::json::value& args) {
  static const boost::json::object kEmpty;
  const boost::json::object* obj = args.if_object();
  return obj ? *obj : kEmpty;
}

std::string arg_error_text(std::string_view command, std::string_view key,
                           std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

Result<std::string> decode_string_arg(std::string_view command, const boost::json::value& args,
                                      std::string_view key, std::size_t max_bytes) {
  Result<std::string> text = records::arg_string(args_object(args), key);
  if (text && text->size() > max_bytes) {
    text = make_error("invalid value: " + too_long(text->size(), max_bytes));
  }
  return with_context(std::move(text), command, key);
}

Status check_user_bounds(const User& user) {
  struct Field {
    std::string_view key;
    std::string_view text;
    std::size_t max;
  };
  std::vector<Field> fields = {
      {"uuid", user.uuid, kMaxIdBytes},
      {"name", user.name, kMaxNameBytes},
      {"email", user.email, kMaxEmailBytes},
      {"token", user.token, kMaxTokenBytes},
      {"refresh_token", user.refresh_token.value_or(""), kMaxTokenBytes},
      {"current_project_id", user.current_project_id.value_or(""), kMaxIdBytes},
  };
  for (const Project& project : user.projects) {
    fields.push_back({"projects.id", project.id, kMaxIdBytes});
    fields.push_back({"projects.name", project.name, kMaxNameBytes});
  }
  for (const Field& field : fields) {
    if (field.text.size() > field.max) {
      return make_error("field `" + std::string(field.key) +
                        "`: " + too_long(field.text.size(), field.max));
    }
  }
  return ok_status();
}

Result<std::int64_t> decode_int64_arg(std::string_view command, const boost::json::value& args,
                                      std::string_view key) {
  return with_context(records::arg_int64(args_object(args), key), command, key);
}

Result<bool> decode_bool_arg(std::string_view command, const boost::json::value& args,
                             std::string_view key) {
  return with_context(records::arg_bool(args_object(args), key), command, key);
}

}  // namespace pellwick::tracker
