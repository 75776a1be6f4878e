#include "tracker/command_args.h"

#include "records/json_args.h"

namespace pellwick::tracker {
namespace {

template <typename T>
Result<T> with_context(Result<T> decoded, std::string_view command, std::string_view key) {
  if (decoded) return decoded;
  return make_error(arg_error_text(command, key, decoded.error()));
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
                                      std::string_view key) {
  return with_context(records::arg_string(args_object(args), key), command, key);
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
