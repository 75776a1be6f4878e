/*
 * Exercises the tray menu against a fake shell and the tracker fixture's database and clock. SetUp
 * creates the tray with a click callback that routes each item id to handle_tray_menu_event, so
 * click_tray follows the same path as a real click. menu_for rebuilds the menu from the stored
 * user and reads back its rows. The tests then check the rows, the emitted events, the shell calls
 * and the stored sessions, and how close and exit requests are handled.
 */
#include "tray/tray_menu.h"

#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/exit_handling.h"
#include "tracker/timer_control.h"

namespace pellwick::testing {
namespace {

using Row = std::tuple<std::string, std::string, bool>;

// Flattens each item to (id, text, enabled) so that a whole menu can be compared with one
// EXPECT_EQ, in order.
std::vector<Row> rows(const std::vector<shell::TrayMenuItem>& items) {
  std::vector<Row> out;
  for (const auto& i : items) out.emplace_back(i.id, i.text, i.enabled);
  return out;
}

class TrayMenuTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    // ASSERT_TRUE in SetUp stops the test early if the tray cannot be created, so no test runs
    // against a tray that does not exist.
    ASSERT_TRUE(shell_
                    .create_tray({},
                                 [this](const std::string& id) {
                                   tray::handle_tray_menu_event(app_->timer(), id);
                                 })
                    .ok());
  }
  std::vector<Row> menu_for(bool logged_in, const std::string& email) {
    // The store is read on every call, so a store_user between two calls changes what the next
    // call returns.
    tray::update_tray_menu(shell_, state_, logged_in, email);
    return rows(shell_.menu());
  }
};

TEST_F(TrayMenuTest, SignedOut) {
  store_user(user());  // ignored when signed out
  EXPECT_EQ(menu_for(false, ""), (std::vector<Row>{{"show", "Show Dunmarrow", true},
                                                   {"status", "Not Logged In", false},
                                                   {"login", "Login", true},
                                                   {"quit", "Quit", true}}));
}

TEST_F(TrayMenuTest, SignedInStates) {
  auto signed_in = [](const std::string& project, bool start, bool stop) {
    return std::vector<Row>{{"show", "Show Dunmarrow", true},
                            {"status", "Logged in as a@b.c", false},
                            {"project_display", "Project: " + project, false},
                            {"start_timer", "Start Timer", start},
                            {"stop_timer", "Stop Timer", stop},
                            {"logout", "Logout", true},
                            {"quit", "Quit", true}};
  };
  // Unreadable store: the e-mail passed in, no project, both timer items off.
  EXPECT_EQ(menu_for(true, "a@b.c"), signed_in("None", false, false));
  // A stored user with no project still shows "None" and leaves both timer items disabled.
  store_user(user(std::nullopt));
  EXPECT_EQ(menu_for(true, "a@b.c"), signed_in("None", false, false));
  // Per these expectations the stored list names p2 "Beta" and p1 "Alpha"; with a project chosen,
  // only Start is enabled.
  store_user(user("p2"));
  EXPECT_EQ(menu_for(true, "a@b.c"), signed_in("Beta", true, false));
  store_user(user("gone"));  // not in the list: "None", yet startable
  EXPECT_EQ(menu_for(true, "a@b.c"), signed_in("None", true, false));
  store_user(user("p1"));
  // Once the timer runs, the enabled flags swap: Start is off and Stop is on.
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  EXPECT_EQ(menu_for(true, "a@b.c"), signed_in("Alpha", false, true));
}

TEST_F(TrayMenuTest, ItemsActOnTheApp) {
  store_user(user());
  // timer_active_events collects each timer-active payload, so one click adds exactly one entry.
  shell_.click_tray("start_timer");
  EXPECT_EQ(timer_active_events(), std::vector<bool>{true});
  shell_.click_tray("stop_timer");
  EXPECT_EQ(timer_active_events(), (std::vector<bool>{true, false}));
  // The two label items are disabled, and clicking them leaves the shell's call log empty.
  shell_.click_tray("status");
  shell_.click_tray("project_display");
  EXPECT_TRUE(shell_.calls().empty());

  shell_.click_tray("show");
  EXPECT_EQ(shell_.calls(), (std::vector<std::string>{"show:main", "focus:main"}));
  shell_.click_tray("login");
  EXPECT_EQ(shell_.emitted("request-login").size(), 1u);
  shell_.click_tray("logout");
  EXPECT_EQ(shell_.emitted("logout-user").size(), 1u);
  // The callback rebuilds the menu after logout, so row 1 already shows the signed-out text.
  EXPECT_EQ(shell_.menu()[1].text, "Not Logged In");
  // The log is cleared so that only the quit item's call is compared.
  shell_.clear_calls();
  shell_.click_tray("quit");
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"request_exit:0"});
}

// Logout with the timer running: the timer stops before the page hears of the sign-out; the
// session ends at that moment.
TEST_F(TrayMenuTest, LogoutStopsTheTimerFirst) {
  store_user(user());
  shell_.click_tray("start_timer");
  ASSERT_TRUE(app_->state.monitor->running.load());
  shell_.clear_emitted();
  // Advancing the clock by 5000 before logout makes the closed session's length exactly 5000
  // (end_time - start_time).
  clock_.advance(5'000);
  shell_.click_tray("logout");
  std::vector<std::string> order;
  // Only event names are collected, so the check is on order: timer-active must come before
  // logout-user.
  for (const auto& e : shell_.emitted()) order.push_back(e.event);
  EXPECT_EQ(order, (std::vector<std::string>{"timer-active", "logout-user"}));
  EXPECT_EQ(timer_active_events(), std::vector<bool>{false});
  EXPECT_FALSE(app_->state.monitor->running.load());
  const auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_EQ(rows[0].end_time.value_or(0) - rows[0].start_time, 5'000);
}

// A Logout whose deletions fail changes nothing and says so: still signed in, the timer and its
// session run on, the page is not told of a sign-out, and the menu keeps its signed-in form.
TEST_F(TrayMenuTest, FailedLogoutLeavesEverythingAsItWas) {
  store_user(user());
  shell_.click_tray("start_timer");
  shell_.clear_emitted();
  // The trigger aborts every delete on users with this message, so logout fails at its first
  // deletion from that table.
  exec(
      "CREATE TRIGGER refuse_sign_out BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, "
      "'attempt to write a readonly database'); END");
  // The recorder is created before the click so that it captures the error line that logout
  // writes.
  RecordedLines lines;
  shell_.click_tray("logout");
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_TRUE(app_->state.monitor->running.load());
  EXPECT_EQ(lines.err_text(),
            "Logout failed, still signed in: attempt to write a readonly database\n");
  const auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].is_active);
  auto d = db();
  auto user_row = store::get_stored_user(d, protector_);
  ASSERT_TRUE(user_row.ok() && user_row->has_value());
  // Both projects are still stored, which shows the user row was not partly removed.
  EXPECT_EQ((*user_row)->projects.size(), 2u);
  EXPECT_EQ(shell_.menu()[1].text, "Logged in as ada@example.org");
}

TEST_F(TrayMenuTest, LoginWithoutMainWindowDoesNothing) {
  // This shell never had create_tray called on it, and it has no main window, so a login click
  // must produce no call and no event.
  FakeShell bare;
  tracker::App app(bare, state_, clock_, protector_, port_);
  tray::handle_tray_menu_event(app.timer(), "login");
  EXPECT_TRUE(bare.calls().empty());
  EXPECT_TRUE(bare.emitted().empty());
}

// Closing hides; quitting is held while a screenshot waits, and shows the quit window.
TEST_F(TrayMenuTest, CloseHidesAndPendingScreenshotHoldsTheExit) {
  shell::CloseRequest close{"main"};
  // A close request for main is prevented and turned into a single hide, so the app keeps running.
  tracker::on_close_request(shell_, close);
  EXPECT_TRUE(close.prevent);
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"hide:main"});
  shell_.clear_calls();

  shell::ExitRequest exit_request{0};
  tracker::on_exit_request(app_->timer(), exit_request);
  EXPECT_FALSE(exit_request.prevent);  // nothing pending; active sessions do not hold it

  auto d = db();
  ASSERT_TRUE(store::add_pending_screenshot(d, "s", "p1", "AAAA", clock_).ok());
  // The request is made twice to show that every held exit shows and focuses the quit window
  // again.
  for (int i = 0; i < 2; ++i) {
    shell::ExitRequest again{0};
    tracker::on_exit_request(app_->timer(), again);
    EXPECT_TRUE(again.prevent);
  }
  EXPECT_EQ(shell_.calls(),
            (std::vector<std::string>{"show:quit", "focus:quit", "show:quit", "focus:quit"}));
  // Without a window `quit` the exit stays held and nothing is shown.
  FakeShell bare;
  tracker::App windowless(bare, state_, clock_, protector_, port_);
  shell::ExitRequest held{0};
  tracker::on_exit_request(windowless.timer(), held);
  EXPECT_TRUE(held.prevent);
  EXPECT_TRUE(bare.calls().empty());

  // Pointing the database at a missing directory makes the store unreadable, and in that case the
  // exit is let through rather than held.
  state_.set_db_path(dir_ / "missing" / "x.db");  // unreadable: the exit goes through
  shell::ExitRequest unreadable{0};
  tracker::on_exit_request(app_->timer(), unreadable);
  EXPECT_FALSE(unreadable.prevent);
}

}  // namespace
}  // namespace pellwick::testing
