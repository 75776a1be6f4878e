#include "common/diagnostics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/recorded_lines.h"

namespace pellwick {
namespace {

using testing::err_line;
using testing::LineRecorder;
using testing::out_line;
using testing::RecordedLines;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string read_all(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// A line that names its writer and number, padded to lengths around the stdio buffer so that a
// line written in parts would show.
std::string numbered_line(int writer, int number) {
  const std::string head = "w" + std::to_string(writer) + " n" + std::to_string(number) + " ";
  return head + std::string(static_cast<std::size_t>((number * 997) % 9000),
                            static_cast<char>('a' + writer));
}

// Counts each whole line of `text`; a text that does not end with a line end is reported.
std::map<std::string, int> count_lines(const std::string& text) {
  std::map<std::string, int> counts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text ends inside a line";
      break;
    }
    ++counts[text.substr(start, end - start)];
    start = end + 1;
  }
  return counts;
}

// Lines written by many threads at once reach their own stream whole, each with its end.
TEST(StreamLines, LinesOfThreadsStayWholeOnTheirStream) {
  FilePtr out(std::tmpfile());
  FilePtr err(std::tmpfile());
  ASSERT_TRUE(out && err);
  const std::shared_ptr<Diagnostics> sink = stream_lines(out.get(), err.get());
  constexpr int kWriters = 6;
  constexpr int kLines = 150;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&sink, w] {
      for (int n = 0; n < kLines; ++n) {
        if (w % 2 == 0) {
          sink->out(numbered_line(w, n));
        } else {
          sink->err(numbered_line(w, n));
        }
      }
    });
  }
  for (std::thread& t : writers) t.join();

  std::map<std::string, int> expected_out;
  std::map<std::string, int> expected_err;
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kLines; ++n)
      ++(w % 2 == 0 ? expected_out : expected_err)[numbered_line(w, n)];
  }
  EXPECT_TRUE(count_lines(read_all(out.get())) == expected_out);
  EXPECT_TRUE(count_lines(read_all(err.get())) == expected_err);
}

TEST(StreamLines, WritesTheLineAsGivenWithOneLineEnd) {
  FilePtr out(std::tmpfile());
  FilePtr err(std::tmpfile());
  ASSERT_TRUE(out && err);
  const std::shared_ptr<Diagnostics> sink = stream_lines(out.get(), err.get());
  sink->out("DB: Stopped 2 sessions");
  sink->out("");
  sink->err("Monitor: Capture failed: No monitor found");
  EXPECT_EQ(read_all(out.get()), "DB: Stopped 2 sessions\n\n");
  EXPECT_EQ(read_all(err.get()), "Monitor: Capture failed: No monitor found\n");
}

// Text from outside (a server's session uuid, a project name, an error text) reaches the
// streams as one line that forges nothing and sends no terminal control; printable UTF-8 stays.
TEST(StreamLines, EscapesWhatCouldForgeALineOrDriveTheTerminal) {
  struct Case {
    std::string written;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"DB: Importing session x\nMonitor: Upload success for 1\x1b[2J",
       "DB: Importing session x\\x0aMonitor: Upload success for 1\\x1b[2J"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"tab\tcr\rdel\x7f", "tab\\x09cr\\x0ddel\\x7f"},
      // An escape written by the sender cannot pass for one of ours.
      {"C:\\x0a", "C:\\x5cx0a"},
      // C1 controls (here CSI, U+009B) are two bytes in UTF-8.
      {"csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b2J"},
      // Malformed UTF-8: a lone continuation byte, a cut sequence, an overlong slash.
      {"a\x80"
       "b\xe2\x82"
       "c\xc0\xaf",
       "a\\x80b\\xe2\\x82c\\xc0\\xaf"},
      {"Projekt \xc3\x9c"
       "bersicht \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "Projekt \xc3\x9c"
       "bersicht \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"", ""},
  };
  for (const Case& c : cases) {
    FilePtr out(std::tmpfile());
    FilePtr err(std::tmpfile());
    ASSERT_TRUE(out && err);
    const std::shared_ptr<Diagnostics> sink = stream_lines(out.get(), err.get());
    sink->out(c.written);
    sink->err(c.written);
    EXPECT_EQ(read_all(out.get()), c.shown + "\n") << c.shown;
    EXPECT_EQ(read_all(err.get()), c.shown + "\n") << c.shown;
    // Every sink gets the escaped line, not only the standard streams.
    RecordedLines recorded;
    diagnostics()->err(c.written);
    EXPECT_EQ(recorded.lines(), std::vector{err_line(c.shown)});
  }
}

TEST(CurrentSink, IsTheStandardStreamsUntilReplacedAndNeverNull) {
  EXPECT_EQ(diagnostics(), standard_streams());
  auto recorder = std::make_shared<LineRecorder>();
  EXPECT_EQ(set_diagnostics(recorder), standard_streams());
  EXPECT_EQ(diagnostics(), recorder);
  // Null puts the standard streams back rather than leaving writers without a sink.
  EXPECT_EQ(set_diagnostics(nullptr), recorder);
  EXPECT_EQ(diagnostics(), standard_streams());
}

TEST(RecordedLines, RecordsBothStreamsInOrderAndNestedScopesRestoreTheirOwnSink) {
  RecordedLines outer;
  diagnostics()->out("first");
  {
    RecordedLines inner;
    diagnostics()->err("inner error");
    diagnostics()->out("inner out");
    EXPECT_EQ(inner.lines(), (std::vector{err_line("inner error"), out_line("inner out")}));
    EXPECT_EQ(inner.out_text(), "inner out\n");
    EXPECT_EQ(inner.err_text(), "inner error\n");
  }
  diagnostics()->err("last");
  EXPECT_EQ(outer.lines(), (std::vector{out_line("first"), err_line("last")}));
  outer.clear();
  EXPECT_TRUE(outer.lines().empty());
}

TEST(RecordedLines, EndingTheScopePutsTheStandardStreamsBack) {
  { RecordedLines recorded; }
  EXPECT_EQ(diagnostics(), standard_streams());
}

// Replacing the sink while threads write loses no line and frees no sink still in use: every
// line lands in exactly one of the sinks that were current meanwhile.
TEST(CurrentSink, ReplacingWhileThreadsWriteLosesNoLine) {
  RecordedLines outer;
  constexpr int kWriters = 4;
  constexpr int kLines = 2000;
  std::atomic<int> running{kWriters};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&running, w] {
      for (int n = 0; n < kLines; ++n)
        diagnostics()->out(std::to_string(w) + " " + std::to_string(n));
      --running;
    });
  }
  std::vector<std::shared_ptr<LineRecorder>> swapped_in;
  while (running > 0) {
    auto recorder = std::make_shared<LineRecorder>();
    swapped_in.push_back(recorder);
    auto previous = set_diagnostics(recorder);
    set_diagnostics(std::move(previous));
  }
  for (std::thread& t : writers) t.join();

  std::size_t total = outer.lines().size();
  for (const auto& recorder : swapped_in) total += recorder->lines().size();
  EXPECT_EQ(total, static_cast<std::size_t>(kWriters * kLines));
}

}  // namespace
}  // namespace pellwick
