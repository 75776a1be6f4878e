#include "records/json_args.h"

#include "records/json_describe.h"

namespace pellwick::records {

Result<const boost::json::value*> arg_value(const boost::json::object& args, std::string_view key) {
  const auto* value = args.if_contains(boost::json::string_view(key.data(), key.size()));
  if (value == nullptr) return make_error("missing field `" + std::string(key) + "`");
  return value;
}

Result<std::string> arg_string(const boost::json::object& args, std::string_view key) {
  auto value = arg_value(args, key);
  if (!value) return std::move(value).take_error();
  const auto& v = **value;
  if (!v.is_string()) return make_error(invalid_type(describe_value(v), "a string"));
  return std::string(v.get_string().data(), v.get_string().size());
}

Result<std::int64_t> arg_int64(const boost::json::object& args, std::string_view key) {
  auto value = arg_value(args, key);
  if (!value) return std::move(value).take_error();
  const auto& v = **value;
  if (v.is_int64()) return v.get_int64();
  // The tree keeps integers above the signed range as unsigned ones.
  if (v.is_uint64()) return make_error("invalid value: " + describe_value(v) + ", expected i64");
  return make_error(invalid_type(describe_value(v), "i64"));
}

Result<bool> arg_bool(const boost::json::object& args, std::string_view key) {
  auto value = arg_value(args, key);
  if (!value) return std::move(value).take_error();
  const auto& v = **value;
  if (!v.is_bool()) return make_error(invalid_type(describe_value(v), "a boolean"));
  return v.get_bool();
}

}  // namespace pellwick::records
