#include "platform/linux/window_text.h"

namespace pellwick::platform {
namespace {

// Length of the sequence that starts with `lead`, 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether the `length`-byte sequence at `p` is well formed (continuations and ranges).
bool sequence_valid(const unsigned char* p, std::size_t length) {
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return false;
  }
  if (length == 3) {
    if (p[0] == 0xE0 && p[1] < 0xA0) return false;   // overlong
    if (p[0] == 0xED && p[1] >= 0xA0) return false;  // surrogate
  }
  if (length == 4) {
    if (p[0] == 0xF0 && p[1] < 0x90) return false;   // overlong
    if (p[0] == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = sequence_length(p[i]);
    if (length == 0 || i + length > text.size() || !sequence_valid(p + i, length)) return false;
    i += length;
  }
  return true;
}

std::string_view drop_incomplete_utf8_tail(std::string_view text) {
  // A sequence is at most four bytes, so its lead is among the last four.
  const std::size_t size = text.size();
  for (std::size_t back = 1; back <= 4 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(text[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation: keep looking for the lead
    const std::size_t length = sequence_length(byte);
    if (length > back) return text.substr(0, size - back);
    break;
  }
  return text;
}

std::string truncate_to_utf16_units(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = sequence_length(static_cast<unsigned char>(text[i]));
    if (length == 0) length = 1;
    const std::size_t needed = length == 4 ? 2 : 1;  // four-byte characters are surrogate pairs
    if (units + needed > max_units) break;
    units += needed;
    i += length;
  }
  return std::string(text.substr(0, i));
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace pellwick::platform
