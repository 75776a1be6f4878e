#pragma once
// Recorded diagnostic lines, for tests that check what the program writes.
//
// LineRecorder is a Diagnostics that keeps every line with its stream; hand it to code that
// takes a Diagnostics. RecordedLines makes a LineRecorder the current sink for its scope and
// puts the previous sink back when it ends. Both are thread-safe.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.h"

namespace pellwick::testing {

class LineRecorder final : public Diagnostics {
 public:
  struct Line {
    bool is_err;
    std::string text;
    bool operator==(const Line&) const = default;
  };

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The texts of every line, both streams, in the order written.
  std::vector<std::string> texts() const {
    std::vector<std::string> all;
    for (const Line& l : lines()) all.push_back(l.text);
    return all;
  }
  // What the output or the error stream would hold: each line of it followed by its end.
  std::string out_text() const { return stream_text(false); }
  std::string err_text() const { return stream_text(true); }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void write_out(const std::string& line) override { add({false, line}); }
  void write_err(const std::string& line) override { add({true, line}); }

 private:
  void add(Line line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::string stream_text(bool is_err) const {
    std::string text;
    for (const Line& l : lines()) {
      if (l.is_err == is_err) text += l.text + "\n";
    }
    return text;
  }

  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

inline LineRecorder::Line out_line(std::string text) { return {false, std::move(text)}; }
inline LineRecorder::Line err_line(std::string text) { return {true, std::move(text)}; }

// Records the lines written to the current sink while it lives. Scopes nest: each restores
// the sink that was current when it began.
class RecordedLines {
 public:
  RecordedLines()
      : recorder_(std::make_shared<LineRecorder>()), previous_(set_diagnostics(recorder_)) {}
  ~RecordedLines() { set_diagnostics(std::move(previous_)); }
  RecordedLines(const RecordedLines&) = delete;
  RecordedLines& operator=(const RecordedLines&) = delete;

  std::vector<LineRecorder::Line> lines() const { return recorder_->lines(); }
  std::vector<std::string> texts() const { return recorder_->texts(); }
  std::string out_text() const { return recorder_->out_text(); }
  std::string err_text() const { return recorder_->err_text(); }
  void clear() { recorder_->clear(); }

 private:
  std::shared_ptr<LineRecorder> recorder_;
  std::shared_ptr<Diagnostics> previous_;
};

}  // namespace pellwick::testing
