#include "tracker/command_handler.h"

#include <boost/json/parse.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/diagnostics.h"
#include "records/json_args.h"
#include "records/user_json.h"
#include "store/idle_gap_store.h"
#include "store/sessions_store.h"
#include "store/users_store.h"
#include "tracker/app_database.h"
#include "tracker/command_args.h"
#include "tracker/permission_commands.h"
#include "tracker/timer_control.h"
#include "tracker/timer_text.h"
#include "tracker/tracking.h"
#include "tray/tray_menu.h"

namespace pellwick::tracker {
namespace {

using shell::CommandCall;

void answer(CommandCall& call, const Status& status) {
  if (status) {
    call.responder->resolve(nullptr);
  } else {
    call.responder->reject(status.error());
  }
}

void check_auth(const AppState& state, platform::TokenProtector& protector, CommandCall& call) {
  Result<store::Database> db = open_app_database(state);
  if (!db) return call.responder->reject(db.error());
  Result<std::optional<User>> user = store::get_stored_user(*db, protector);
  if (!user) return call.responder->reject(user.error());
  if (!user->has_value()) return call.responder->resolve(nullptr);
  User shown = std::move(**user);
  // While the key's store has not answered, the stored tokens are sealed text, not tokens: the
  // page would send them to the server and be refused. It gets none until the store answers.
  if (protector.sealed()) {
    shown.token.clear();
    shown.refresh_token.reset();
    diagnostics()->err(
        "Auth: the key store has not answered; the page gets no token until it does");
  }
  call.responder->resolve(boost::json::parse(records::serialize_user(shown)));
}

void login(const CommandContext& commands, CommandCall& call) {
  Result<const boost::json::value*> raw = records::arg_value(args_object(call.args), "user");
  if (!raw) return call.responder->reject(arg_error_text(call.name, "user", raw.error()));
  Result<User> user = records::deserialize_user(**raw);
  if (user) {
    if (Status bounded = check_user_bounds(*user); !bounded) user = std::move(bounded).take_error();
  }
  if (!user) return call.responder->reject(arg_error_text(call.name, "user", user.error()));
  const TimerContext& timer = commands.timer;
  Result<store::Database> db = open_app_database(timer.state);
  if (!db) return call.responder->reject(db.error());
  if (Status saved = store::save_login(*db, *user, commands.protector); !saved) {
    return call.responder->reject(saved.error());
  }
  tray::update_tray_menu(timer.shell, timer.state, true, user->email);
  timer.port.spawn_daily_session_sync();
  call.responder->resolve(nullptr);
}

bool timer_status(const AppState& state) {
  Result<store::Database> db = open_app_database(state);
  if (!db) return false;
  Result<std::optional<Tracking>> tracking = read_tracking(*db);
  return tracking && tracking->has_value() && (*tracking)->running();
}

void set_current_project(const TimerContext& timer, CommandCall& call) {
  Result<std::string> project = decode_string_arg(call.name, call.args, "projectId", kMaxIdBytes);
  if (!project) return call.responder->reject(project.error());
  answer(call, change_project(timer, *project));
}

void project_today_total(KeptDatabase& page_db, const AppState& state, platform::Clock& clock,
                         CommandCall& call) {
  Result<std::string> project = decode_string_arg(call.name, call.args, "projectId", kMaxIdBytes);
  if (!project) return call.responder->reject(project.error());
  // The page asks for every project once a second: the main thread keeps its connection.
  Result<store::Database*> db = page_db.get(state);
  if (!db) return call.responder->reject(db.error());
  Result<std::int64_t> total = store::get_today_total(**db, *project, clock);
  if (!total) {
    page_db.drop();
    return call.responder->reject(total.error());
  }
  call.responder->resolve(boost::json::value(format_hms(static_cast<std::uint64_t>(*total))));
}

// Books the idle choice on the pause the watcher last reported, in the project tracked during
// it. The pause began at the last input before it; the idle time runs from there, so it can be
// at most the time since then.
// Without a reported pause (none yet, or forgotten at a sign-out while the prompt was open) any
// idle time is accepted and books nothing, so the prompt can always be answered. A pause is
// booked once: a second click only starts the timer. The caller holds the session lock.
Status book_idle_choice(const TimerContext& timer, const std::string& command, std::int64_t idle,
                        bool keep) {
  const IdleGap gap = timer.session.idle_gap;
  const std::int64_t now = timer.clock.now_ms();
  const std::int64_t begin = gap.end_ms - gap.secs * 1000;
  const std::int64_t most = gap.end_ms >= 0 && now > begin ? (now - begin) / 1000 : 0;
  if (idle < 0 || (gap.end_ms >= 0 && idle > most)) {
    return make_error(arg_error_text(command, "idleTime",
                                     "expected whole seconds from 0 to " + std::to_string(most)));
  }
  if (gap.end_ms < 0 || gap.booked || idle == 0 || gap.project_id.empty()) return ok_status();
  Result<store::Database> db = open_app_database(timer.state);
  if (!db) return std::move(db).take_error();
  if (Status booked =
          store::apply_idle_gap(*db, gap.project_id, begin + idle * 1000, idle, keep, timer.clock);
      !booked) {
    return booked;
  }
  timer.session.idle_gap.booked = true;
  return ok_status();
}

void process_idle_choice(const TimerContext& timer, CommandCall& call) {
  Result<std::int64_t> idle = decode_int64_arg(call.name, call.args, "idleTime");
  if (!idle) return call.responder->reject(idle.error());
  Result<bool> keep = decode_bool_arg(call.name, call.args, "keep");
  if (!keep) return call.responder->reject(keep.error());
  {
    std::lock_guard session(timer.session.mutex);
    if (Status booked = book_idle_choice(timer, call.name, *idle, *keep); !booked) {
      return call.responder->reject(booked.error());
    }
  }
  answer(call, start_timer(timer));
}

void upload_and_quit(const TimerContext& timer) {
  stop_before_exit(timer);
  timer.port.upload_and_quit();
}

}  // namespace

std::string greeting(std::string_view name) {
  std::string text = "Hello, ";
  text.append(name).append("! You've been greeted from C++!");
  return text;
}

bool invoke_handler(const CommandContext& commands, CommandCall& call) {
  const TimerContext& timer = commands.timer;
  const std::string& name = call.name;
  if (name == "check_auth") {
    check_auth(timer.state, commands.protector, call);
  } else if (name == "login") {
    login(commands, call);
  } else if (name == "logout") {
    answer(call, logout(timer));
  } else if (name == "get_timer_status") {
    call.responder->resolve(timer_status(timer.state));
  } else if (name == "start_timer") {
    answer(call, start_timer(timer));
  } else if (name == "stop_timer") {
    answer(call, stop_timer(timer));
  } else if (name == "set_current_project") {
    set_current_project(timer, call);
  } else if (name == "get_project_today_total") {
    project_today_total(commands.page_db, timer.state, timer.clock, call);
  } else if (name == "check_permissions") {
    spawn_check_permissions(commands.work, timer.port.permissions(), std::move(call));
  } else if (name == "open_permissions_settings") {
    spawn_open_permissions_settings(commands.work, timer.port.permissions(), std::move(call));
  } else if (name == "process_idle_choice") {
    process_idle_choice(timer, call);
  } else if (name == "upload_and_quit") {
    upload_and_quit(timer);
  } else if (name == "force_quit") {
    stop_before_exit(timer);
    timer.shell.exit_process(0);
  } else if (name == "greet") {
    Result<std::string> who = decode_string_arg(name, call.args, "name", kMaxNameBytes);
    if (who) {
      call.responder->resolve(boost::json::value(greeting(*who)));
    } else {
      call.responder->reject(who.error());
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace pellwick::tracker
