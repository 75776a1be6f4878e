#pragma once
// Short descriptions of a JSON value that stood where another kind was expected, for the error
// texts of the readers ("invalid type: {found}, expected {expected}"). Pure functions; any thread.

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace pellwick::records {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"",
// "sequence", "map".
std::string describe_value(const boost::json::value& value);

// The same descriptions for values met by a streaming reader. Numbers keep their text as
// written, so `1e3` is described as written rather than as the double it stands for.
std::string describe_bool(bool value);
std::string describe_integer_text(std::string_view text);
std::string describe_float_text(std::string_view text);
std::string describe_string(std::string_view text);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(std::string_view found, std::string_view expected);

}  // namespace pellwick::records
