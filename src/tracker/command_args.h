#pragma once
// Strict decoding of one command argument, with the error text that names the key and the
// command: "invalid args `<key>` for command `<command>`: <reason>".

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"
#include "records/types.h"

namespace pellwick::tracker {

// The argument object of a call; anything that is not an object counts as an empty one, so
// every argument is then missing.
const boost::json::object& args_object(const boost::json::value& args);

std::string arg_error_text(std::string_view command, std::string_view key, std::string_view reason);

// The longest texts a command takes, in bytes. Far above what a server issues (ids are UUIDs,
// e-mail addresses are at most 254 characters, tokens a few hundred), they keep a page from
// handing the core megabytes that it would then store, compare every second and send.
inline constexpr std::size_t kMaxIdBytes = 256;       // uuids, project ids
inline constexpr std::size_t kMaxNameBytes = 1024;    // a user's or project's name
inline constexpr std::size_t kMaxEmailBytes = 320;    // local part (64) @ domain (255)
inline constexpr std::size_t kMaxTokenBytes = 16384;  // access and refresh tokens

// A string argument of at most `max_bytes` bytes; a longer one is refused with
// "invalid value: a string of {n} bytes, expected at most {max_bytes}".
Result<std::string> decode_string_arg(std::string_view command, const boost::json::value& args,
                                      std::string_view key, std::size_t max_bytes);

// Every text of a User the page hands to login within the bounds above; the error names the
// field ("field `email`: a string of {n} bytes, expected at most 320").
Status check_user_bounds(const User& user);
Result<std::int64_t> decode_int64_arg(std::string_view command, const boost::json::value& args,
                                      std::string_view key);
Result<bool> decode_bool_arg(std::string_view command, const boost::json::value& args,
                             std::string_view key);

}  // namespace pellwick::tracker
