#pragma once
// The shell's own diagnostic lines (a hook that failed, a tray image not set). Internal to
// src/shell/.

#include <iostream>
#include <string>

namespace pellwick::shell {

// Writes `line` and its end to standard error in one call, so lines of threads never mix.
inline void report(const std::string& line) { std::cerr << line + "\n"; }

}  // namespace pellwick::shell
