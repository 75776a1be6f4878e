#include "tracker/permission_commands.h"

#include <atomic>
#include <boost/json/object.hpp>
#include <functional>
#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "tracker/command_args.h"

namespace pellwick::tracker {
namespace {

template <typename Body>
void spawn_task(WorkOwner& work, shell::CommandCall call, Body body) {
  // The call's responder survives a refused task, so the call is still answered.
  auto shared = std::make_shared<shell::CommandCall>(std::move(call));
  Status started = work.run_task(shared->name, [shared, body] { body(*shared); });
  if (!started) shared->responder->reject(started.error());
}

// Whether a request for each permission is under way: the desktop's dialog stays open until
// the user answers it, and a second press must not stack another dialog on it.
std::atomic<bool> g_requesting[2];

std::optional<platform::Permission> permission_named(const std::string& type_name) {
  if (type_name == "accessibility") return platform::Permission::accessibility;
  if (type_name == "screenRecording") return platform::Permission::screen_recording;
  return std::nullopt;
}

}  // namespace

boost::json::value permission_status(platform::Permissions& permissions) {
  boost::json::object status;
  status["accessibility"] = permissions.granted(platform::Permission::accessibility);
  status["screenRecording"] = permissions.granted(platform::Permission::screen_recording);
  return status;
}

void run_check_permissions(platform::Permissions& permissions, shell::CommandCall& call) {
  call.responder->resolve(permission_status(permissions));
}

void run_open_permissions_settings(platform::Permissions& permissions, shell::CommandCall& call,
                                   WorkOwner& work) {
  Result<std::string> type_name =
      decode_string_arg(call.name, call.args, "typeName", kMaxNameBytes);
  if (!type_name) {
    call.responder->reject(type_name.error());
    return;
  }
  diagnostics()->out("Opening permissions settings for: " + *type_name);
  call.responder->resolve(nullptr);

  const std::optional<platform::Permission> permission = permission_named(*type_name);
  if (!permission || permissions.granted(*permission)) return;
  std::atomic<bool>& requesting = g_requesting[static_cast<int>(*permission)];
  if (requesting.exchange(true)) return;
  Status started = work.start_thread(
      "permission request", [&permissions, &requesting, permission, name = *type_name] {
        Status asked = permissions.request(*permission);
        requesting.store(false);
        if (!asked) diagnostics()->err("Permission request failed: " + name + ": " + asked.error());
      });
  if (!started) {
    requesting.store(false);
    diagnostics()->err("Permission request failed: " + *type_name + ": " + started.error());
  }
}

void spawn_check_permissions(WorkOwner& work, platform::Permissions& permissions,
                             shell::CommandCall call) {
  spawn_task(work, std::move(call),
             [&permissions](shell::CommandCall& c) { run_check_permissions(permissions, c); });
}

void spawn_open_permissions_settings(WorkOwner& work, platform::Permissions& permissions,
                                     shell::CommandCall call) {
  spawn_task(work, std::move(call), [&work, &permissions](shell::CommandCall& c) {
    run_open_permissions_settings(permissions, c, work);
  });
}

}  // namespace pellwick::tracker
