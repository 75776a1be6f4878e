#include "common/line_escape.h"

#include <cstddef>
#include <cstdint>

namespace pellwick {
namespace {

bool continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the printable character that starts at text[i], or 0 when the byte there must
// be escaped. Multi-byte sequences follow the strict rules of UTF-8 (shortest form, no
// surrogates, nothing above U+10FFFF).
std::size_t printable_length(std::string_view text, std::size_t i) {
  const auto at = [&](std::size_t k) -> std::uint8_t {
    return i + k < text.size() ? static_cast<std::uint8_t>(text[i + k]) : 0;
  };
  const std::uint8_t lead = at(0);
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F && lead != '\\' ? 1 : 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    // C2 80..C2 9F are the C1 controls.
    if (!continuation(at(1)) || (lead == 0xC2 && at(1) < 0xA0)) return 0;
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    if (at(1) < low || at(1) > high || !continuation(at(2))) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    if (at(1) < low || at(1) > high || !continuation(at(2)) || !continuation(at(3))) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

bool needs_line_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = printable_length(text, i);
    if (length == 0) return true;
    i += length;
  }
  return false;
}

std::string escape_for_line(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = printable_length(text, i);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    // A C1 control is two bytes, both escaped; anything else is escaped one byte at a time.
    const std::size_t bytes = static_cast<std::uint8_t>(text[i]) == 0xC2 && i + 1 < text.size() &&
                                      continuation(static_cast<std::uint8_t>(text[i + 1]))
                                  ? 2
                                  : 1;
    for (std::size_t k = 0; k < bytes; ++k) {
      const auto byte = static_cast<std::uint8_t>(text[i + k]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
    i += bytes;
  }
  return out;
}

}  // namespace pellwick
