#pragma once
// Diagnostic lines: the one way the program writes them ("DB: ...", "Monitor: ...", a hook that
// failed). A line goes either to the output stream (out) or to the error stream (err).
//
// Code that is handed a Diagnostics writes to it; code without one (free functions, the
// loops, the shell) writes to the process-wide current sink, diagnostics(). The current sink
// is the standard streams unless start-up or a test installs another with set_diagnostics().
// Any thread: a sink may be read and written from every thread, and replacing it never races
// with a writer; a writer that loaded the previous sink finishes its line there.
//
// Every line is escaped on its way in (escape_for_line: control characters, backslash and
// malformed UTF-8 as \xHH), whatever the sink, so that text from outside written into a line
// cannot forge lines or drive a terminal.

#include <cstdio>
#include <memory>
#include <string>

namespace pellwick {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // `line` comes without its line end. Any thread; each line arrives whole, never mixed with
  // another thread's line, and escaped.
  void out(const std::string& line);
  void err(const std::string& line);

 protected:
  // What a sink does with one escaped line.
  virtual void write_out(const std::string& line) = 0;
  virtual void write_err(const std::string& line) = 0;
};

// Writes `out` lines to `out_stream` and `err` lines to `err_stream`, each line and its end
// with one call, then flushes, so nothing stays buffered. The streams are not owned and must
// outlive the sink.
std::shared_ptr<Diagnostics> stream_lines(std::FILE* out_stream, std::FILE* err_stream);

// stream_lines(stdout, stderr), one instance for the life of the process.
std::shared_ptr<Diagnostics> standard_streams();

// The current sink; never null. The caller's handle keeps that sink alive while it writes.
std::shared_ptr<Diagnostics> diagnostics();

// Makes `sink` the current sink (null means the standard streams) and returns the one it
// replaces, so that a scoped user can put it back.
std::shared_ptr<Diagnostics> set_diagnostics(std::shared_ptr<Diagnostics> sink);

}  // namespace pellwick
