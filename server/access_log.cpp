/*
 * Builds one access-log line per request, escaping every byte the client sent so the line holds
 * only printable ASCII.
 */
#include "access_log.h"

#include <array>

namespace pellwick::server {

std::string escape_for_log(std::string_view text) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A newline (0x0a) becomes \x0a and a backslash becomes \x5c, so no literal text can look like
    // an escape.
    if (byte < 0x20 || byte >= 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

std::string access_log_line(std::string_view method, std::string_view path, int status) {
  return escape_for_log(method) + " " + escape_for_log(path) + " " + std::to_string(status);
}

}  // namespace pellwick::server
