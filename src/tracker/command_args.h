#pragma once
// Strict decoding of one command argument, with the error text that names the key and the
// command: "invalid args `<key>` for command `<command>`: <reason>".

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pellwick::tracker {

// The argument object of a call; anything that is not an object counts as an empty one, so
// every argument is then missing.
const boost::json::object& args_object(const boost::json::value& args);

std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason);

Result<std::string> decode_string_arg(std::string_view command, const boost::json::value& args,
                                      std::string_view key);
Result<std::int64_t> decode_int64_arg(std::string_view command, const boost::json::value& args,
                                      std::string_view key);
Result<bool> decode_bool_arg(std::string_view command, const boost::json::value& args,
                             std::string_view key);

}  // namespace pellwick::tracker
