#pragma once
// UTF-8 text: strict validation, lenient decoding, trimming and conversion. Every function
// reads sequences with the same rules: shortest form only, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF. Pure functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace pellwick {

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The code points of `text`. A byte that does not start a well-formed sequence yields U+FFFD
// and decoding goes on with the next byte, so malformed text never fails.
std::u32string decode_utf8_lenient(std::string_view text);

// Drops an incomplete multi-byte sequence at the end of `text`, as left by a read that was cut
// at a byte limit. Complete text is returned unchanged; nothing else is checked.
std::string_view drop_incomplete_utf8_tail(std::string_view text);

// The longest prefix of valid UTF-8 `text` that takes at most `max_units` UTF-16 code units.
// A character that needs a surrogate pair is kept whole or not at all.
std::string truncate_to_utf16_units(std::string_view text, std::size_t max_units);

// ISO 8859-1 bytes (for example the X STRING encoding) as UTF-8.
std::string latin1_to_utf8(std::string_view text);

}  // namespace pellwick
