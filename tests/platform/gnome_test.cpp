// The GNOME layer's own logic: how idle-time readings and watch events become input, and how a
// window report becomes a sample's app name and title.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/gnome_foreground_window.h"
#include "platform/linux/mutter_idle_source.h"

namespace pellwick::platform {
namespace {

namespace fs = std::filesystem;

// One event of a source's life, at `at` ms: a reading or check of the idle time (asked at
// `at`, answered `latency` ms later), or a watch firing. `moved`/`input`: the expected answer.
struct Step {
  // Kind picks the call a step makes: kRead calls read and compares the returned tick with the one
  // before it, kCheck calls check, and kActive and kIdle call became_active or went_idle and then
  // ask wait_is_over.
  enum Kind { kRead, kCheck, kActive, kIdle } kind;
  std::int64_t at;
  std::uint64_t idle_ms = 0;
  // The answer time passed on is at + latency, so a reading asked at 1100 with latency 40 is
  // answered at 1140.
  std::int64_t latency = 1;
  bool expected = false;  // kRead: the tick moved; kCheck: input seen; kActive/kIdle: wait over
};

// Each story runs against its own fresh MutterInputState, so state carries from step to step
// within one story only.
struct Story {
  const char* name;
  std::vector<Step> steps;
};

TEST(MutterInputState, TurnsReadingsAndWatchesIntoInput) {
  using K = Step::Kind;
  // Worked case from the second story: idle 5000 at 1000, then 30 at 1100, where about 5100 was
  // due, so input happened and the tick moves; 130 at 1200 grows by the 100 ms elapsed, so the
  // tick holds.
  const std::vector<Story> stories = {
      {"idle time growing across slow round trips is no input",
       {{K::kRead, 1000, 5000, 1},
        {K::kRead, 1100, 5100, 40, false},  // a slow answer...
        {K::kRead, 1200, 5199, 1, false},   // ...then a fast one: the estimate wobbles
        {K::kRead, 1300, 5300, 30, false}}},
      {"input between readings moves the tick once",
       {{K::kRead, 1000, 5000},
        {K::kRead, 1100, 30, 1, true},
        {K::kRead, 1200, 130, 1, false},
        {K::kRead, 1300, 10, 1, true}}},
      {"input a check saw is counted by the next reading, once",
       {{K::kRead, 1000, 5000},
        {K::kCheck, 1001, 5001, 1, false},
        {K::kCheck, 1050, 20, 1, true},
        {K::kRead, 1100, 70, 1, true},
        {K::kRead, 1200, 170, 1, false}}},
      {"a user-active watch counts its input at the next reading",
       {{K::kRead, 1000, 5000},
        {K::kCheck, 1001, 5001, 1, false},
        {K::kIdle, 1002, 0, 0, false},
        {K::kActive, 1500, 0, 0, true},
        {K::kRead, 1600, 100, 1, true},  // input at 1500, before the watch was seen: no second
        {K::kRead, 1700, 200, 1, false}}},
      {"while input goes on a wait is over until the idle watch fires",
       {{K::kRead, 1000, 5000},
        {K::kActive, 1010, 0, 0, true},
        {K::kRead, 1100, 5, 1, true},
        {K::kRead, 1200, 8, 1, true},
        {K::kIdle, 1292, 0, 0, false},
        {K::kRead, 1400, 208, 1, false}}},
      {"a watch before the first reading is no input",
       {{K::kActive, 900, 0, 0, true}, {K::kRead, 1000, 50}, {K::kRead, 1100, 150, 1, false}}},
  };
  for (const Story& story : stories) {
    MutterInputState state;
    // The tick stays empty until a story's first reading, which is only checked for being nonzero
    // and becomes the reference for later readings.
    std::optional<std::uint32_t> tick;
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      // Names the story and the 1-based step in every failure message.
      const std::string where = std::string(story.name) + ", step " + std::to_string(i + 1);
      switch (step.kind) {
        case K::kRead: {
          const std::uint32_t next = state.read(step.idle_ms, step.at, step.at + step.latency);
          EXPECT_NE(next, 0u) << where;
          if (tick) {
            EXPECT_EQ(next != *tick, step.expected) << where;
          }
          tick = next;
          break;
        }
        case K::kCheck:
          EXPECT_EQ(state.check(step.idle_ms, step.at, step.at + step.latency), step.expected)
              << where;
          break;
        case K::kActive:
          // Watch steps ignore idle_ms and latency and pass only their time.
          state.became_active(step.at);
          EXPECT_EQ(state.wait_is_over(), step.expected) << where;
          break;
        case K::kIdle:
          state.went_idle();
          EXPECT_EQ(state.wait_is_over(), step.expected) << where;
          break;
      }
    }
  }
}

TEST(MutterInputState, WaitsOnlyAfterAReadingWithNothingUnread) {
  MutterInputState state;
  EXPECT_TRUE(state.wait_is_over());  // no reference yet
  // The first reading sets a reference with no input unread, so from here a wait is not over.
  state.read(5000, 1000, 1001);
  EXPECT_FALSE(state.wait_is_over());
  // Idle time drops from about 5100 to 10, so check reports input; it does not move any tick
  // itself.
  EXPECT_TRUE(state.check(10, 1100, 1101));
  EXPECT_TRUE(state.wait_is_over());  // input seen, not yet read
  // This reading takes up the input check saw, leaving nothing unread again.
  state.read(110, 1200, 1201);
  EXPECT_FALSE(state.wait_is_over());
}

// Each test gets a temp root with two desktop entries and an executable script; the terminal
// entry's Exec is a bare name, while the editor entry's Exec is the script's full path.
class WindowFromReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name keeps test processes running at the same time apart; remove_all first
    // clears what an earlier run with the same pid left behind.
    root_ = fs::temp_directory_path() / ("pellwick-gnome-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "applications");
    fs::create_directories(root_ / "bin");
    std::ofstream(root_ / "applications/org.example.Terminal.desktop")
        << "[Desktop Entry]\nType=Application\nName=Terminal\nExec=example-terminal\n";
    std::ofstream(root_ / "applications/editor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=" << editor().string()
        << "\n";
    std::ofstream(editor()) << "#!/bin/sh\n";
    // Owner permissions make the script executable, as an Exec target must be.
    fs::permissions(editor(), fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path editor() const { return root_ / "bin/editor"; }

  fs::path root_;
};

TEST_F(WindowFromReport, NamesTheApplicationAsOnX11) {
  // Desktop entries come from the fixture's applications folder, with its bin folder as the second
  // argument.
  DesktopEntryIndex entries({root_ / "applications"}, {root_ / "bin"});
  struct Case {
    const char* name;
    ShellWindowReport report;
    std::optional<fs::path> executable;
    std::optional<std::string> app_name;
  };
  // The second case shows an id naming an entry wins over the executable; the third, an unknown id
  // falls to the entry whose Exec is the executable; the fourth, with no such entry, falls to the
  // id; an empty id gives no window.
  const std::vector<Case> cases = {
      {"the desktop entry the id names", {"org.example.Terminal.desktop", "~"}, {}, "Terminal"},
      {"an id without its suffix", {"org.example.Terminal", "~"}, editor(), "Terminal"},
      {"the entry of the executable", {"XEdit", "notes.txt"}, editor(), "Text Editor"},
      {"else the id itself", {"foot", "~"}, root_ / "bin/foot", "foot"},
      {"no focused window", {"", "title"}, editor(), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto window = window_from_report(c.report, c.executable, entries);
    // ASSERT ends the test on a mismatch, so *c.app_name below is only read when a name is
    // expected.
    ASSERT_EQ(window.has_value(), c.app_name.has_value()) << c.name;
    if (!window) continue;
    EXPECT_EQ(window->app_name, *c.app_name) << c.name;
    // Titles this short come through unchanged.
    EXPECT_EQ(window->title, c.report.title) << c.name;
  }
  // Titles are cut as on X11.
  const auto long_title =
      window_from_report({"foot", std::string(300, 'x'), 0}, std::nullopt, entries);
  ASSERT_TRUE(long_title);
  EXPECT_EQ(long_title->title.size(), kMaxTitleUnits);
}

}  // namespace
}  // namespace pellwick::platform
