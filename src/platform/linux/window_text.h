#pragma once
// Text helpers for window titles and names read from X properties. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace pellwick::platform {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Drops an incomplete multi-byte sequence at the end of `text`, as left by a read that was cut
// at a byte limit. Complete text is returned unchanged.
std::string_view drop_incomplete_utf8_tail(std::string_view text);

// The longest prefix of valid UTF-8 `text` that takes at most `max_units` UTF-16 code units.
// A character that needs a surrogate pair is kept whole or not at all.
std::string truncate_to_utf16_units(std::string_view text, std::size_t max_units);

// ISO 8859-1 bytes (the X STRING encoding) as UTF-8.
std::string latin1_to_utf8(std::string_view text);

}  // namespace pellwick::platform
