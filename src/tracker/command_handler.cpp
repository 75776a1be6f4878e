#include "tracker/command_handler.h"

#include <boost/json/parse.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_args.h"
#include "records/user_json.h"
#include "store/sessions_store.h"
#include "store/users_store.h"
#include "tracker/command_args.h"
#include "tracker/permission_commands.h"
#include "tracker/timer_control.h"
#include "tracker/timer_text.h"
#include "tracker/tray_menu.h"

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

void check_auth(App& app, CommandCall& call) {
  Result<store::Database> db = open_app_database(app);
  if (!db) return call.responder->reject(db.error());
  Result<std::optional<User>> user = store::get_stored_user(*db, app.protector);
  if (!user) return call.responder->reject(user.error());
  if (!user->has_value()) return call.responder->resolve(nullptr);
  call.responder->resolve(boost::json::parse(records::serialize_user(**user)));
}

void login(App& app, CommandCall& call) {
  Result<const boost::json::value*> raw = records::arg_value(args_object(call.args), "user");
  if (!raw) return call.responder->reject(arg_error_text(call.name, "user", raw.error()));
  Result<User> user = records::deserialize_user(**raw);
  if (!user) return call.responder->reject(arg_error_text(call.name, "user", user.error()));
  Result<store::Database> db = open_app_database(app);
  if (!db) return call.responder->reject(db.error());
  if (Status saved = store::save_login(*db, *user, app.protector); !saved) {
    return call.responder->reject(saved.error());
  }
  update_tray_menu(app, true, user->email);
  if (app.hooks.spawn_daily_session_sync) app.hooks.spawn_daily_session_sync(app);
  call.responder->resolve(nullptr);
}

bool timer_status(App& app) {
  std::lock_guard lock(app.state.path_mutex);
  Result<store::Database> db = store::open_database(app.state.db_path_locked());
  if (!db) return false;
  Result<std::optional<User>> user = store::get_stored_user(*db, app.protector);
  if (!user || !user->has_value() || !(*user)->current_project_id) return false;
  Result<std::optional<SessionRecord>> active =
      store::get_active_session(*db, *(*user)->current_project_id);
  return active.ok() && active->has_value();
}

void set_current_project(App& app, CommandCall& call) {
  Result<std::string> project = decode_string_arg(call.name, call.args, "projectId");
  if (!project) return call.responder->reject(project.error());
  Result<store::Database> db = open_app_database(app);
  if (!db) return call.responder->reject(db.error());
  answer(call, store::set_current_project_id(*db, *project));
}

void project_today_total(App& app, CommandCall& call) {
  Result<std::string> project = decode_string_arg(call.name, call.args, "projectId");
  if (!project) return call.responder->reject(project.error());
  Result<store::Database> db = open_app_database(app);
  if (!db) return call.responder->reject(db.error());
  Result<std::int64_t> total = store::get_today_total(*db, *project, app.clock);
  if (!total) return call.responder->reject(total.error());
  call.responder->resolve(boost::json::value(format_hms(static_cast<std::uint64_t>(*total))));
}

void process_idle_choice(App& app, CommandCall& call) {
  Result<std::int64_t> idle = decode_int64_arg(call.name, call.args, "idleTime");
  if (!idle) return call.responder->reject(idle.error());
  Result<bool> keep = decode_bool_arg(call.name, call.args, "keep");
  if (!keep) return call.responder->reject(keep.error());
  {
    Result<store::Database> db = open_app_database(app);
    if (!db) return call.responder->reject(db.error());
    Result<std::optional<User>> user = store::get_stored_user(*db, app.protector);
    if (!user) return call.responder->reject(user.error());
    if (!user->has_value() || !(*user)->current_project_id) {
      return call.responder->resolve(nullptr);
    }
    if (Status booked = store::apply_idle_choice(*db, *(*user)->current_project_id, *idle, *keep);
        !booked) {
      return call.responder->reject(booked.error());
    }
  }
  answer(call, start_timer(app));
}

void upload_and_quit(App& app) {
  if (app.hooks.upload_and_quit) {
    app.hooks.upload_and_quit(app);
  } else {
    app.shell.exit_process(0);
  }
}

}  // namespace

std::string greeting(std::string_view name) {
  std::string text = "Hello, ";
  text.append(name).append("! You've been greeted from C++!");
  return text;
}

bool invoke_handler(App& app, CommandCall& call) {
  const std::string& name = call.name;
  if (name == "check_auth") {
    check_auth(app, call);
  } else if (name == "login") {
    login(app, call);
  } else if (name == "logout") {
    answer(call, logout(app));
  } else if (name == "get_timer_status") {
    call.responder->resolve(timer_status(app));
  } else if (name == "start_timer") {
    answer(call, start_timer(app));
  } else if (name == "stop_timer") {
    answer(call, stop_timer(app));
  } else if (name == "set_current_project") {
    set_current_project(app, call);
  } else if (name == "get_project_today_total") {
    project_today_total(app, call);
  } else if (name == "check_permissions") {
    spawn_check_permissions(std::move(call));
  } else if (name == "open_permissions_settings") {
    spawn_open_permissions_settings(std::move(call));
  } else if (name == "process_idle_choice") {
    process_idle_choice(app, call);
  } else if (name == "upload_and_quit") {
    upload_and_quit(app);
  } else if (name == "force_quit") {
    app.shell.exit_process(0);
  } else if (name == "greet") {
    Result<std::string> who = decode_string_arg(name, call.args, "name");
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
