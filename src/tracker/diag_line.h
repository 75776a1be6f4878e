#pragma once
// Diagnostic lines: each written whole by one call and flushed, so that lines of different
// threads never mix.

#include <cstdio>
#include <string>
#include <string_view>

namespace pellwick::tracker {

inline void write_line(std::FILE* stream, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

inline void stdout_line(std::string_view text) { write_line(stdout, text); }
inline void stderr_line(std::string_view text) { write_line(stderr, text); }

}  // namespace pellwick::tracker
