#pragma once
// Diagnostic lines: each written whole with one call and flushed, so that lines of different
// threads never interleave.

#include <cstdio>
#include <string>

namespace pellwick::store {

inline void write_stdout_line(std::string line) {
  line.push_back('\n');
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

inline void write_stderr_line(std::string line) {
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace pellwick::store
