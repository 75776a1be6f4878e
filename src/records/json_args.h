#pragma once
// Strict decoders of command arguments: one member of the arguments object, by key, by JSON type
// and without conversion. JSON null is a wrong type, not an absent value. Error texts:
//   "missing field `{key}`"
//   "invalid type: {found}, expected a string" / "... expected i64" / "... expected a boolean"
//   "invalid value: integer `{n}`, expected i64"   (an integer above the signed 64-bit range)
// An integer must be written without fraction or exponent: a parsed tree holds 1.0 and 1e3 as
// floating point, so they are refused. A tree cannot tell -0 from 0; it reads as 0.
// Stateless; any thread.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace pellwick::records {

// The member's value, whatever its type; only a missing key is refused. The pointer stays valid
// as long as `args` is unchanged.
Result<const boost::json::value*> arg_value(const boost::json::object& args, std::string_view key);

Result<std::string> arg_string(const boost::json::object& args, std::string_view key);
Result<std::int64_t> arg_int64(const boost::json::object& args, std::string_view key);
Result<bool> arg_bool(const boost::json::object& args, std::string_view key);

}  // namespace pellwick::records
