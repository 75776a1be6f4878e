#include "sync/diagnostics.h"

#include <cstdio>

namespace pellwick::sync {
namespace {

class StandardStreams final : public Diagnostics {
 public:
  void out(const std::string& line) override { write(stdout, line); }
  void err(const std::string& line) override { write(stderr, line); }

 private:
  // stdio locks the stream for each call, so one fputs keeps the line whole among threads.
  static void write(std::FILE* stream, const std::string& line) {
    std::string whole = line + "\n";
    std::fputs(whole.c_str(), stream);
    std::fflush(stream);
  }
};

}  // namespace

std::shared_ptr<Diagnostics> standard_streams() {
  static const auto instance = std::make_shared<StandardStreams>();
  return instance;
}

}  // namespace pellwick::sync
