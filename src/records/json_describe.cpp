#include "records/json_describe.h"

#include <boost/json/serialize.hpp>
#include <charconv>
#include <string_view>

namespace pellwick::records {
namespace {

std::string format_double(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc{}) return "?";
  std::string text(buffer, end);
  // A whole value still reads as a floating-point number: `1.0`, not `1`.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_bool(bool value) {
  return std::string("boolean `") + (value ? "true" : "false") + "`";
}

std::string describe_integer_text(std::string_view text) {
  return "integer `" + std::string(text) + "`";
}

std::string describe_float_text(std::string_view text) {
  return "floating point `" + std::string(text) + "`";
}

std::string describe_string(std::string_view text) {
  return "string " + boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

std::string describe_value(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return describe_bool(value.get_bool());
    case boost::json::kind::int64:
      return describe_integer_text(std::to_string(value.get_int64()));
    case boost::json::kind::uint64:
      return describe_integer_text(std::to_string(value.get_uint64()));
    case boost::json::kind::double_:
      return describe_float_text(format_double(value.get_double()));
    case boost::json::kind::string: {
      const auto& s = value.get_string();
      return describe_string(std::string_view(s.data(), s.size()));
    }
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  return "value";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expected;
  return text;
}

}  // namespace pellwick::records
