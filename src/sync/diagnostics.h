#pragma once
// Where the server tasks write their diagnostic lines. The process writes to standard output
// and standard error, each line whole with one call; tests record the lines instead.
// Any thread.

#include <memory>
#include <string>

namespace pellwick::sync {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // `line` comes without its line end.
  virtual void out(const std::string& line) = 0;
  virtual void err(const std::string& line) = 0;
};

// Writes to file descriptors 1 and 2, one write per line, then nothing is buffered.
std::shared_ptr<Diagnostics> standard_streams();

}  // namespace pellwick::sync
