#pragma once
// One diagnostic line stays one line, and text from outside (a server's ids, a window title, an
// error text) cannot forge another line or drive the terminal that shows it.
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace pellwick {

// `text` with every byte that is not part of printable UTF-8 written as \xHH (two lowercase
// hex digits): C0 controls (line feed and escape included), DEL, the two bytes of each C1
// control (U+0080..U+009F) and every byte of malformed UTF-8. The backslash is written as \x5c
// too, so that an escape in the output always stands for a byte of the input. Other UTF-8
// (names in any script) stays as it is.
std::string escape_for_line(std::string_view text);

// True when escape_for_line would change `text`.
bool needs_line_escape(std::string_view text);

}  // namespace pellwick
