#pragma once
// The access log's line for one request. What the client sent is written with every control
// character, backslash and byte outside printable ASCII escaped as \xHH, so one request is
// always one line and a path cannot forge another entry.

#include <string>
#include <string_view>

namespace pellwick::server {

std::string escape_for_log(std::string_view text);

// "METHOD PATH STATUS" without the line end.
std::string access_log_line(std::string_view method, std::string_view path, int status);

}  // namespace pellwick::server
