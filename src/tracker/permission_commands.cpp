#include "tracker/permission_commands.h"

#include <boost/json/object.hpp>
#include <system_error>
#include <thread>

#include "tracker/command_args.h"
#include "tracker/diag_line.h"

namespace pellwick::tracker {
namespace {

template <typename Body>
void spawn_task(shell::CommandCall call, Body body) {
  // The call's responder survives a failed spawn, so the call is still answered.
  auto shared = std::make_shared<shell::CommandCall>(std::move(call));
  try {
    std::thread([shared, body] { body(*shared); }).detach();
  } catch (const std::system_error& e) {
    shared->responder->reject(e.what());
  }
}

}  // namespace

boost::json::value permission_status() {
  boost::json::object status;
  status["accessibility"] = true;
  status["screenRecording"] = true;
  return status;
}

void run_check_permissions(shell::CommandCall& call) {
  call.responder->resolve(permission_status());
}

void run_open_permissions_settings(shell::CommandCall& call) {
  Result<std::string> type_name = decode_string_arg(call.name, call.args, "typeName");
  if (!type_name) {
    call.responder->reject(type_name.error());
    return;
  }
  stdout_line("Opening permissions settings for: " + *type_name);
  call.responder->resolve(nullptr);
}

void spawn_check_permissions(shell::CommandCall call) {
  spawn_task(std::move(call), [](shell::CommandCall& c) { run_check_permissions(c); });
}

void spawn_open_permissions_settings(shell::CommandCall call) {
  spawn_task(std::move(call), [](shell::CommandCall& c) { run_open_permissions_settings(c); });
}

}  // namespace pellwick::tracker
