/*
 * Tests the tracker's command table by sending named commands with JSON arguments through
 * invoke_handler. Each test checks whether the command was handled, what it resolved or rejected,
 * and what it left behind: the stored user, session rows, emitted events, menu rebuilds and port
 * calls. Every call goes through the fixture's call helper, which gives each call its own
 * FakeResponder and insists on exactly one answer from any handled command. A parameterised suite
 * checks that malformed arguments are refused before anything changes, and the other tests follow
 * login, project choice, the timer, the idle-prompt answer and quitting.
 */
#include "tracker/command_handler.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <ostream>
#include <string>

#include "store/users_store.h"
#include "support/case_name.h"
#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/timer_control.h"
#include "tray/tray_menu.h"

namespace pellwick::testing {
namespace {

namespace json = boost::json;

// Adds two helpers to TrackerTest: one sends a command and collects its outcome, the other reads
// back the stored current project.
class CommandTest : public TrackerTest {
 protected:
  // The outcome of one call. If invoke_handler does not claim the name, both resolved and rejected
  // stay empty, because no handler touched the responder.
  struct Answer {
    bool handled = false;
    std::optional<json::value> resolved;
    std::optional<std::string> rejected;
  };
  // The args text is parsed with json::parse, so malformed JSON throws in the test instead of
  // reaching a handler. The default "{}" gives an empty object. For handled commands it waits for
  // the responder and requires exactly one answer, so a handler that answers twice or never fails
  // under the command's name.
  Answer call(const std::string& name, const std::string& args = "{}") {
    auto responder = std::make_shared<FakeResponder>();
    shell::CommandCall c{name, json::parse(args), "main", responder};
    Answer a;
    a.handled = tracker::invoke_handler(app_->commands(), c);
    if (a.handled) {
      EXPECT_TRUE(responder->wait()) << name;
      EXPECT_EQ(responder->answers(), 1) << name;
    }
    a.resolved = responder->resolved();
    a.rejected = responder->rejected();
    return a;
  }
  // Reads the stored user through the store with protector_, so it needs a user stored by the
  // test.
  std::optional<std::string> current_project() {
    auto d = db();
    auto u = store::get_stored_user(d, protector_);
    EXPECT_TRUE(u.ok() && u->has_value());
    return (*u)->current_project_id;
  }
};

TEST_F(CommandTest, UnknownNamesAreNotHandled) {
  // Matching is exact: a different case, a trailing space, the empty name and a plural that is not
  // registered are all unhandled.
  for (const char* name : {"Check_auth", "check_permission", "login ", "", "GREET"}) {
    auto a = call(name);
    EXPECT_FALSE(a.handled) << name;
    EXPECT_FALSE(a.resolved || a.rejected);
  }
  // Unknown members are ignored.
  auto a = call("check_permissions", R"({"x":1,"accessibility":false})");
  // The reply does not echo the given accessibility:false: both permissions come back true, and
  // the extra member x does not cause a refusal.
  ASSERT_TRUE(a.resolved);
  EXPECT_EQ(json::serialize(*a.resolved), R"({"accessibility":true,"screenRecording":true})");
}

// One refused call. The refusal text must contain key wrapped in backticks and the command name.
struct BadArgs {
  std::string name;  // the case's name in the test list
  std::string command;
  std::string args;
  std::string key;
  // The test list and failure messages show the case by its name.
  friend void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.name; }
};

class ArgumentTest : public CommandTest, public ::testing::WithParamInterface<BadArgs> {};

// Refused before anything runs: the text names the key and the command.
TEST_P(ArgumentTest, RejectsWithKeyAndCommand) {
  // A user whose current project is p1, so the last check can show that a refused call left it as
  // it was.
  store_user(user("p1"));
  const BadArgs& c = GetParam();
  auto a = call(c.command, c.args);
  ASSERT_TRUE(a.rejected) << c.args;
  // The key is searched for with its backticks, for example "`projectId`", so a plain mention of
  // the word elsewhere would not pass.
  EXPECT_NE(a.rejected->find("`" + c.key + "`"), std::string::npos) << *a.rejected;
  EXPECT_NE(a.rejected->find(c.command), std::string::npos) << *a.rejected;
  // A refused call must leave no session row and no emitted event.
  EXPECT_TRUE(sessions().empty());
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(current_project(), "p1");
}

// Each long-text case is one character over the bound that TextsUpToTheirBoundsAreAccepted
// accepts. For example, a 257-character project id is refused and 256 is accepted.
// IdleTimeCheckedBeforeKeep makes both members bad and expects idleTime to be named, which fixes
// the check order. 9223372036854775808 is one past the int64 maximum. 12.0 and 1e3 are refused
// even though their values are whole.
INSTANTIATE_TEST_SUITE_P(
    Commands, ArgumentTest,
    ::testing::Values(
        BadArgs{"SetCurrentProjectNumberId", "set_current_project", R"({"projectId":42})",
                "projectId"},
        BadArgs{"SetCurrentProjectNullId", "set_current_project", R"({"projectId":null})",
                "projectId"},
        BadArgs{"SetCurrentProjectMissingId", "set_current_project", R"({})", "projectId"},
        BadArgs{"TodayTotalBooleanId", "get_project_today_total", R"({"projectId":true})",
                "projectId"},
        BadArgs{"IdleTimeWithDecimalPoint", "process_idle_choice",
                R"({"idleTime":12.0,"keep":true})", "idleTime"},
        BadArgs{"IdleTimeWithExponent", "process_idle_choice", R"({"idleTime":1e3,"keep":true})",
                "idleTime"},
        BadArgs{"IdleTimeBeyondInt64", "process_idle_choice",
                R"({"idleTime":9223372036854775808,"keep":true})", "idleTime"},
        BadArgs{"IdleTimeAsText", "process_idle_choice", R"({"idleTime":"90","keep":true})",
                "idleTime"},
        BadArgs{"IdleTimeCheckedBeforeKeep", "process_idle_choice",
                R"({"idleTime":12.0,"keep":"true"})", "idleTime"},
        BadArgs{"KeepAsText", "process_idle_choice", R"({"idleTime":90,"keep":"true"})", "keep"},
        BadArgs{"KeepAsNumber", "process_idle_choice", R"({"idleTime":90,"keep":1})", "keep"},
        BadArgs{"KeepNull", "process_idle_choice", R"({"idleTime":90,"keep":null})", "keep"},
        BadArgs{"LoginUserAsText", "login", R"({"user":"ada"})", "user"},
        BadArgs{"LoginUserNull", "login", R"({"user":null})", "user"},
        BadArgs{"GreetNameAsNumber", "greet", R"({"name":5})", "name"},
        BadArgs{"PermissionsSettingsTypeAsNumber", "open_permissions_settings", R"({"typeName":5})",
                "typeName"},
        // Texts beyond any the server issues are refused before they are stored or compared.
        BadArgs{"SetCurrentProjectLongId", "set_current_project",
                R"({"projectId":")" + std::string(257, 'p') + R"("})", "projectId"},
        BadArgs{"TodayTotalLongId", "get_project_today_total",
                R"({"projectId":")" + std::string(257, 'p') + R"("})", "projectId"},
        BadArgs{"GreetLongName", "greet", R"({"name":")" + std::string(1025, 'n') + R"("})",
                "name"},
        BadArgs{"PermissionsSettingsLongType", "open_permissions_settings",
                R"({"typeName":")" + std::string(1025, 't') + R"("})", "typeName"},
        BadArgs{"LoginLongEmail", "login",
                R"({"user":{"uuid":"u","name":"N","email":")" + std::string(321, 'e') +
                    R"(","token":"t","projects":[]}})",
                "user"},
        BadArgs{"LoginLongProjectId", "login",
                R"({"user":{"uuid":"u","name":"N","email":"e","token":"t","projects":[{"id":")" +
                    std::string(257, 'p') + R"(","name":"P"}]}})",
                "user"},
        BadArgs{"LoginLongUuid", "login",
                R"({"user":{"uuid":")" + std::string(257, 'u') +
                    R"(","name":"N","email":"e","token":"t","projects":[]}})",
                "user"},
        BadArgs{"LoginLongToken", "login",
                R"({"user":{"uuid":"u","name":"N","email":"e","token":")" +
                    std::string(16385, 't') + R"(","projects":[]}})",
                "user"}),
    CaseName());

// The longest texts still accepted: nothing a real account or page sends is refused.
TEST_F(CommandTest, TextsUpToTheirBoundsAreAccepted) {
  // Exactly at the bounds: 256 for ids and uuid, 1024 for names, 320 for the email, and 16384 for
  // each token.
  const std::string id(256, 'p');
  const std::string name(1024, 'n');
  // The same 256-character id is both the only project and current_project_id, so the
  // set_current_project call below names a project of the account.
  auto a =
      call("login", R"({"user":{"uuid":")" + std::string(256, 'u') + R"(","name":")" + name +
                        R"(","email":")" + std::string(320, 'e') + R"(","token":")" +
                        std::string(16384, 't') + R"(","refresh_token":")" +
                        std::string(16384, 'r') + R"(","projects":[{"id":")" + id +
                        R"(","name":")" + name + R"("}],"current_project_id":")" + id + R"("}})");
  // value_or prints the refusal text when the login was unexpectedly refused.
  ASSERT_TRUE(a.resolved) << a.rejected.value_or("");
  EXPECT_TRUE(call("set_current_project", R"({"projectId":")" + id + R"("})").resolved);
  EXPECT_TRUE(call("get_project_today_total", R"({"projectId":")" + id + R"("})").resolved);
  EXPECT_TRUE(call("greet", R"({"name":")" + name + R"("})").resolved);
}

// While the key store does not answer, the stored tokens are sealed text: the page gets no
// token (it would be refused by the server), and one line says why.
TEST_F(CommandTest, CheckAuthHandsNoTokenWhileTheKeyStoreDoesNotAnswer) {
  // A refresh token is stored too, so both tokens can be seen withheld and then handed out again.
  User u = user("p1");
  u.refresh_token = "refresh";
  store_user(u);
  // While key_out_of_reach is set, token comes back as an empty string and refresh_token as null.
  // The other fields, email and current project, are still shown.
  protector_.key_out_of_reach = true;
  RecordedLines lines;
  auto a = call("check_auth");
  ASSERT_TRUE(a.resolved);
  const json::object& shown = a.resolved->as_object();
  EXPECT_EQ(shown.at("token"), json::value(""));
  EXPECT_TRUE(shown.at("refresh_token").is_null());
  EXPECT_EQ(shown.at("email"), json::value("ada@example.org"));
  EXPECT_EQ(shown.at("current_project_id"), json::value("p1"));
  EXPECT_EQ(lines.err_text(),
            "Auth: the key store has not answered; the page gets no token until it does\n");

  // Once it answers, the page gets the tokens again.
  protector_.key_out_of_reach = false;
  // Cleared so the last check proves that the second call writes nothing to the error stream.
  lines.clear();
  a = call("check_auth");
  ASSERT_TRUE(a.resolved);
  EXPECT_EQ(a.resolved->as_object().at("token"), json::value("tok"));
  EXPECT_EQ(a.resolved->as_object().at("refresh_token"), json::value("refresh"));
  EXPECT_EQ(lines.err_text(), "");
}

// Hours do not wrap at 24: 360000 seconds is 100 hours and shows as "100:00:00", while 3599
// seconds shows as "00:59:59".
TEST_F(CommandTest, TodayTotalFormats) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  for (const Case& c : {Case{0, "00:00:00"}, Case{3599, "00:59:59"}, Case{360000, "100:00:00"}}) {
    // Emptied each round so only this case's single row counts. The zero case inserts nothing and
    // still expects "00:00:00".
    exec("DELETE FROM sessions");
    if (c.seconds > 0) {
      // The row starts an hour before kNoon and ends c.seconds later, so end minus start is
      // exactly c.seconds. For 3599 it ends at kNoon - 1000 ms.
      exec(
          "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, "
          "idle_seconds, deducted_seconds, status, keyboard_events, mouse_events) VALUES ('a', "
          "'p9', " +
          std::to_string(kNoon - 3'600'000) + ", " +
          std::to_string(kNoon - 3'600'000 + c.seconds * 1000) + ", 0, 0, 0, 'pending', 0, 0)");
    }
    auto a = call("get_project_today_total", R"({"projectId":"p9"})");  // no user needed
    ASSERT_TRUE(a.resolved);
    EXPECT_EQ(a.resolved->as_string(), c.text);
  }
}

TEST_F(CommandTest, LoginCheckAuthAndCurrentProject) {
  // Before any login, check_auth resolves with null rather than rejecting.
  auto a = call("check_auth");
  ASSERT_TRUE(a.resolved);
  EXPECT_TRUE(a.resolved->is_null());

  // A successful login answers null, starts one fetch on the port and puts the email into menu
  // item 1.
  a = call("login", R"({"user":{"uuid":"u","name":"N","email":"n@x.org","token":"t",
      "projects":[{"id":"p1","name":"One"}]}})");
  ASSERT_TRUE(a.resolved);
  EXPECT_TRUE(a.resolved->is_null());
  EXPECT_EQ(port_.count("fetch"), 1);
  EXPECT_EQ(shell_.menu()[1].text, "Logged in as n@x.org");

  a = call("check_auth");
  ASSERT_TRUE(a.resolved);
  // Members that login omitted, refresh_token and current_project_id, come back as null. Members
  // appear in the order uuid, name, email, token, refresh_token, projects, current_project_id.
  EXPECT_EQ(json::serialize(*a.resolved),
            R"({"uuid":"u","name":"N","email":"n@x.org","token":"t","refresh_token":null,)"
            R"("projects":[{"id":"p1","name":"One"}],"current_project_id":null})");

  // A project of the account's list becomes the current one; an id that no project of the
  // list has is refused and changes nothing. No session, no menu change.
  const int menus = shell_.menu_sets();
  a = call("set_current_project", R"({"projectId":"p1"})");
  ASSERT_TRUE(a.resolved);
  EXPECT_EQ(current_project(), "p1");
  a = call("set_current_project", R"({"projectId":"nope"})");
  ASSERT_TRUE(a.rejected);
  EXPECT_EQ(*a.rejected, "project `nope` is not one of the signed-in account's projects");
  EXPECT_EQ(current_project(), "p1");
  EXPECT_EQ(shell_.menu_sets(), menus);
  // Choosing a project does not start the timer.
  a = call("get_timer_status");
  EXPECT_EQ(*a.resolved, json::value(false));

  // The array form is accepted too.
  a = call("login", R"({"user":["u2","M","m@x.org","t2",null,[],"p1"]})");
  ASSERT_TRUE(a.resolved);
  EXPECT_EQ(current_project(), "p1");
  EXPECT_EQ(port_.count("fetch"), 2);

  // Signed out, no project is anybody's.
  ASSERT_TRUE(call("logout").resolved);
  // After logout there is no account list, so even p1 is refused with the same text.
  a = call("set_current_project", R"({"projectId":"p1"})");
  ASSERT_TRUE(a.rejected);
  EXPECT_EQ(*a.rejected, "project `p1` is not one of the signed-in account's projects");
}

// A duplicate project id fails the store's transaction: the previous user stays, the menu is
// not rebuilt and no fetch starts.
TEST_F(CommandTest, FailedLoginKeepsThePreviousUser) {
  store_user(user("p2"));
  auto a = call("login", R"({"user":{"uuid":"u","name":"N","email":"n@x.org","token":"t",
      "projects":[{"id":"d","name":"A"},{"id":"d","name":"B"}]}})");
  ASSERT_TRUE(a.rejected);
  // The refusal carries the database's UNIQUE constraint message from the second project with id
  // d.
  EXPECT_NE(a.rejected->find("UNIQUE"), std::string::npos) << *a.rejected;
  EXPECT_EQ(current_project(), "p2");
  // store_user does not count as a menu set, so zero means the failed login rebuilt nothing.
  EXPECT_EQ(shell_.menu_sets(), 0);
  EXPECT_EQ(port_.count("fetch"), 0);
}

TEST_F(CommandTest, TimerCommandsAndStatus) {
  // With no stored user the status is false rather than an error.
  EXPECT_EQ(*call("get_timer_status").resolved, json::value(false));
  store_user(user());
  EXPECT_TRUE(call("start_timer").resolved);
  EXPECT_EQ(*call("get_timer_status").resolved, json::value(true));
  EXPECT_TRUE(call("stop_timer").resolved);
  EXPECT_EQ(*call("get_timer_status").resolved, json::value(false));
  // One event per change of state: true for the start, false for the stop.
  EXPECT_EQ(timer_active_events(), (std::vector<bool>{true, false}));
  auto a = call("logout");
  ASSERT_TRUE(a.resolved);
  EXPECT_TRUE(a.resolved->is_null());
  // A sign-out through the page command emits no "logout-user" event.
  EXPECT_EQ(shell_.emitted("logout-user").size(), 0u);

  // Pointing the database inside a directory that does not exist makes start_timer and check_auth
  // reject, while get_timer_status still answers false.
  state_.set_db_path(dir_ / "missing" / "x.db");
  EXPECT_EQ(*call("get_timer_status").resolved, json::value(false));
  EXPECT_TRUE(call("start_timer").rejected);
  EXPECT_TRUE(call("check_auth").rejected);
}

// The idle choice books the reported pause on the session it fell in, then starts the timer.
TEST_F(CommandTest, IdleChoiceBooksThenStarts) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    exec("DELETE FROM sessions");
    shell_.clear_emitted();
    store_user(user());
    // Two finished rows. 'old' runs from noon-700 s to noon-100 s. 'last' runs from noon-100 s to
    // noon and already has 10 idle seconds. The pause below ends at kNoon, inside 'last'.
    exec(
        "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, idle_seconds, "
        "deducted_seconds, status, keyboard_events, mouse_events) VALUES "
        "('old', 'p1', " +
        std::to_string(kNoon - 700'000) + ", " + std::to_string(kNoon - 100'000) +
        ", 0, 0, 0, 'done', 0, 0), ('last', 'p1', " + std::to_string(kNoon - 100'000) + ", " +
        std::to_string(kNoon) + ", 0, 10, 0, 'done', 0, 0)");
    // The pause ends at kNoon and lasts 90 seconds, with project p1.
    app_->session.idle_gap = tracker::IdleGap{kNoon, 90, false, "p1"};
    const std::string args =
        std::string(R"({"idleTime":90,"keep":)") + (keep ? "true" : "false") + "}";
    auto a = call("process_idle_choice", args);
    ASSERT_TRUE(a.resolved);
    EXPECT_TRUE(a.resolved->is_null());
    auto rows = sessions();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].idle_seconds, 0);
    EXPECT_EQ(rows[0].status, "done");
    // 10 + 90 gives 100 idle seconds on 'last' while 'old' stays untouched. The 90 seconds are
    // deducted only when the user chose not to keep them.
    EXPECT_EQ(rows[1].idle_seconds, 100);
    EXPECT_EQ(rows[1].deducted_seconds, keep ? 0 : 90);
    EXPECT_EQ(rows[1].status, "pending");  // changed after upload: sent again
    // The third row is the session opened by the timer start that follows the booking.
    EXPECT_TRUE(rows[2].is_active);
    EXPECT_EQ(timer_active_events(), std::vector<bool>{true});

    // A second click books the same pause no second time.
    ASSERT_TRUE(call("process_idle_choice", args).resolved);
    EXPECT_EQ(sessions()[1].idle_seconds, 100);
    // Stopped so the next round starts with no running timer.
    ASSERT_TRUE(call("stop_timer").resolved);
  }
}

// The idle time is whole seconds from 0 to the time since the reported pause began.
TEST_F(CommandTest, IdleChoiceRejectsIdleTimesOutOfRange) {
  store_user(user());
  const std::string no_pause = "invalid args `idleTime` for command `process_idle_choice`: ";
  // The pause began 300 s before an end that was one minute ago, so 360 s have passed since it
  // began. 360 is accepted at the end and 361 is refused.
  app_->session.idle_gap =
      tracker::IdleGap{kNoon - 60'000, 300, false, "p1"};  // noticed a minute ago
  // Covers a negative value, one past the bound, the int64 maximum, a decimal point, text and
  // null. The refusal must start with the invalid-args prefix.
  for (const char* bad : {"-1", "361", "9223372036854775807", "90.0", "\"90\"", "null"}) {
    SCOPED_TRACE(bad);
    auto a = call("process_idle_choice", std::string(R"({"keep":false,"idleTime":)") + bad + "}");
    ASSERT_TRUE(a.rejected);
    EXPECT_EQ(a.rejected->rfind(no_pause, 0), 0u) << *a.rejected;
  }
  EXPECT_TRUE(sessions().empty());
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_TRUE(call("process_idle_choice", R"({"idleTime":360,"keep":true})").resolved);
}

// A sign-out while the idle prompt is open, whichever way it comes, hides the prompt; an answer
// still sent for the forgotten pause is accepted and books nothing, so the prompt never sticks.
TEST_F(CommandTest, SignOutWhileTheIdlePromptIsOpenLeavesNothingToAnswer) {
  // One way of signing out, run while the idle prompt is open.
  struct Way {
    const char* name;
    std::function<void()> sign_out;
  };
  const Way ways[] = {
      {"page", [&] { ASSERT_TRUE(call("logout").resolved); }},
      {"tray", [&] { tray::handle_tray_menu_event(app_->timer(), "logout"); }},
      {"refused refresh",
       [&] {
         // A refused refresh is reproduced by clearing local data and then the running state.
         store::clear_local_data(db_path_, clock_);
         tracker::clear_running_state(app_->timer());  // what "logout-user" sets off
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    exec("DELETE FROM sessions");
    store_user(user());
    ASSERT_TRUE(call("start_timer").resolved);
    // 400 s after the start, the timer is stopped and a 330-second pause ending now is recorded,
    // as the idle listener leaves things.
    clock_.advance(400'000);
    // As the idle listener does: the timer stops, the pause is kept for the prompt's answer.
    ASSERT_TRUE(tracker::stop_timer(app_->timer()).ok());
    app_->session.idle_gap = tracker::IdleGap{clock_.now_ms(), 330, false, "p1"};
    // Cleared so the search below sees only the calls made by the sign-out.
    shell_.clear_calls();

    way.sign_out();
    const auto calls = shell_.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "hide:idle"), calls.end());
    // Both answers to the forgotten pause must resolve. Nothing is booked, and every row stays
    // closed.
    for (const bool keep : {true, false}) {
      auto a = call("process_idle_choice",
                    std::string(R"({"idleTime":330,"keep":)") + (keep ? "true" : "false") + "}");
      ASSERT_TRUE(a.resolved) << a.rejected.value_or("");
    }
    for (const SessionRecord& row : sessions()) {
      EXPECT_EQ(row.idle_seconds, 0);
      EXPECT_EQ(row.deducted_seconds, 0);
      EXPECT_FALSE(row.is_active);
    }
  }
}

// The first round has no stored user. The second stores one with no current project. Neither case
// books anything or emits anything.
TEST_F(CommandTest, IdleChoiceWithoutUserOrProjectDoesNothing) {
  app_->session.idle_gap = tracker::IdleGap{kNoon, 90, false, "p1"};
  for (bool with_user : {false, true}) {
    if (with_user) store_user(user(std::nullopt));
    auto a = call("process_idle_choice", R"({"idleTime":90,"keep":false})");
    ASSERT_TRUE(a.resolved);
    EXPECT_TRUE(a.resolved->is_null());
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(shell_.emitted().empty());
  }
}

TEST_F(CommandTest, GreetPermissionsAndQuitting) {
  auto a = call("greet", R"({"name":"Ada"})");
  EXPECT_EQ(a.resolved->as_string(), "Hello, Ada! You've been greeted from C++!");

  // Captures printed lines. The output is read before the asserts so that only the command's line
  // is compared.
  RecordedLines lines;
  a = call("open_permissions_settings", R"({"typeName":"screenRecording"})");
  const std::string out = lines.out_text();
  ASSERT_TRUE(a.resolved);
  EXPECT_TRUE(a.resolved->is_null());
  EXPECT_EQ(out, "Opening permissions settings for: screenRecording\n");

  // force_quit ends the process with code 0, seen here as a thrown ProcessExit, and never answers
  // its responder.
  auto responder = std::make_shared<FakeResponder>();
  shell::CommandCall force{"force_quit", nullptr, "quit", responder};
  try {
    tracker::invoke_handler(app_->commands(), force);
    FAIL() << "force_quit returned";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(responder->answers(), 0);

  // upload_and_quit is handled by passing it to the port once, and it does not answer the page
  // either.
  shell::CommandCall upload{"upload_and_quit", nullptr, "quit", responder};
  EXPECT_TRUE(tracker::invoke_handler(app_->commands(), upload));
  EXPECT_EQ(port_.count("upload_and_quit"), 1);
  EXPECT_EQ(responder->answers(), 0);
}

}  // namespace
}  // namespace pellwick::testing
