#include "common/diagnostics.h"

#include <mutex>
#include <utility>

#include "common/line_escape.h"

namespace pellwick {
namespace {

class StreamLines final : public Diagnostics {
 public:
  StreamLines(std::FILE* out_stream, std::FILE* err_stream) : out_(out_stream), err_(err_stream) {}

 protected:
  void write_out(const std::string& line) override { write(out_, line); }
  void write_err(const std::string& line) override { write(err_, line); }

 private:
  // stdio locks the stream for each call, so one fwrite keeps the line whole among threads.
  static void write(std::FILE* stream, const std::string& line) {
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
  }

  std::FILE* out_;
  std::FILE* err_;
};

// The current sink and its lock. Never destroyed: detached threads may still write while the
// process ends.
struct CurrentSink {
  std::mutex mutex;
  std::shared_ptr<Diagnostics> sink = standard_streams();
};

CurrentSink& current() {
  static auto* instance = new CurrentSink;
  return *instance;
}

}  // namespace

void Diagnostics::out(const std::string& line) {
  if (needs_line_escape(line)) {
    write_out(escape_for_line(line));
  } else {
    write_out(line);
  }
}

void Diagnostics::err(const std::string& line) {
  if (needs_line_escape(line)) {
    write_err(escape_for_line(line));
  } else {
    write_err(line);
  }
}

std::shared_ptr<Diagnostics> stream_lines(std::FILE* out_stream, std::FILE* err_stream) {
  return std::make_shared<StreamLines>(out_stream, err_stream);
}

std::shared_ptr<Diagnostics> standard_streams() {
  // Never destroyed, like the current sink that holds it.
  static auto* instance = new std::shared_ptr<Diagnostics>(stream_lines(stdout, stderr));
  return *instance;
}

std::shared_ptr<Diagnostics> diagnostics() {
  CurrentSink& state = current();
  std::lock_guard lock(state.mutex);
  return state.sink;
}

std::shared_ptr<Diagnostics> set_diagnostics(std::shared_ptr<Diagnostics> sink) {
  if (!sink) sink = standard_streams();
  CurrentSink& state = current();
  std::lock_guard lock(state.mutex);
  std::swap(state.sink, sink);
  return sink;
}

}  // namespace pellwick
