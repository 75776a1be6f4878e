// The activity loop's passes, its sample line and row, and its life.
#include "tracker/activity_loop.h"

#include <gtest/gtest.h>

#include "support/monitor_fakes.h"
#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/timer_control.h"

namespace pellwick::testing {
namespace {

struct LogRow {
  std::string session_uuid;
  std::string project_id;
  std::int64_t timestamp;
  std::string app_name;
  std::string window_title;
  bool url_null;
};

class ActivityLoopTest : public TrackerTest {
 protected:
  MonitorFlags& flags() { return *state_.monitor; }

  std::vector<LogRow> rows() {
    auto d = db();
    auto st = d.query(
        "SELECT session_uuid, project_id, timestamp, app_name, window_title, url IS NULL "
        "FROM activity_logs ORDER BY id");
    EXPECT_TRUE(st.ok());
    std::vector<LogRow> out;
    while (st.ok() && *st->step()) {
      out.push_back({*st->column_text(0), *st->column_text(1), *st->column_int64(2),
                     *st->column_text(3), *st->column_text(4), *st->column_flag(5)});
    }
    return out;
  }

  // One pass; what it wrote to standard output.
  std::string pass(tracker::ActivityLoop& loop) {
    RecordedLines lines;
    EXPECT_TRUE(loop.step(kNoon));
    return lines.out_text();
  }

  FakeWindow window_;
};

TEST_F(ActivityLoopTest, SampleLineAndRow) {
  store_user(user());
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  tracker::ActivityLoop loop(activity_context(), flags(), window_);
  // Quotes go out as they are; a title cannot add a line (its line feed and backslash are
  // escaped, so the escape cannot be forged either).
  window_.window = platform::WindowInfo{"Code \"Insiders\"", "say \"hi\", then \\n\nnext"};
  EXPECT_EQ(pass(loop),
            "Activity Log: app=\"Code \"Insiders\"\", title=\"say \"hi\", then \\x5cn\\x0anext\", "
            "url=None\n");
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].session_uuid, sessions().back().uuid);
  EXPECT_EQ(logged[0].project_id, "p1");
  EXPECT_EQ(logged[0].timestamp, kNoon);
  EXPECT_EQ(logged[0].app_name, "Code \"Insiders\"");
  EXPECT_EQ(logged[0].window_title, "say \"hi\", then \\n\nnext");
  EXPECT_TRUE(logged[0].url_null);
}

TEST_F(ActivityLoopTest, SilentWithoutWindowUserOrSession) {
  tracker::ActivityLoop loop(activity_context(), flags(), window_);
  flags().running = true;
  window_.window = platform::WindowInfo{"Terminal", "bash"};
  EXPECT_EQ(pass(loop), "");  // no user
  store_user(user());
  EXPECT_EQ(pass(loop), "");  // no active session
  EXPECT_EQ(window_.queries, 0);

  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  window_.window.reset();  // nothing in the foreground
  EXPECT_EQ(pass(loop), "");
  EXPECT_TRUE(rows().empty());
}

TEST_F(ActivityLoopTest, RunsUntilTheWakeUpAfterTheStop) {
  store_user(user());
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  FakeClock clock(kNoon);
  const tracker::LoopContext context{state_, clock, app_->outages.sample};
  FakePlatform fake;
  fake.window = platform::WindowInfo{"Terminal", "bash"};
  flags().activity_running = true;
  clock.on_sleep = [&](int sleeps) {
    if (sleeps == 4) flags().running = false;
  };
  RecordedLines recorded;
  tracker::run_activity_loop(context, fake.make());
  const auto lines = split_lines(recorded.out_text());
  EXPECT_EQ(clock.sleeps(), 4);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Activity: Starting Activity Loop",
                       "Activity Log: app=\"Terminal\", title=\"bash\", url=None",
                       "Activity Log: app=\"Terminal\", title=\"bash\", url=None",
                       "Activity Log: app=\"Terminal\", title=\"bash\", url=None",
                       "Activity: Stopping Activity Loop (Inactive)",
                   }));
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_FALSE(flags().activity_running);

  // One loop at a time.
  auto platform = fake.make();
  flags().running = true;
  tracker::start_activity_loop(context, platform);
  tracker::start_activity_loop(context, platform);
  EXPECT_EQ(fake.work->threads.size(), 1u);
}

}  // namespace
}  // namespace pellwick::testing
