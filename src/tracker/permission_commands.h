#pragma once
// The two permission commands. On this platform nothing needs granting: check_permissions
// always answers that both are granted and open_permissions_settings only writes a line.

#include <memory>

#include <boost/json/value.hpp>

#include "shell/shell.h"

namespace pellwick::tracker {

// {"accessibility":true,"screenRecording":true}
boost::json::value permission_status();

// Hand the call to a task of their own (a detached thread) and return at once; the task
// answers. open_permissions_settings decodes `typeName` (a JSON string), writes
// "Opening permissions settings for: <typeName>" to standard output and answers null.
void spawn_check_permissions(shell::CommandCall call);
void spawn_open_permissions_settings(shell::CommandCall call);

// The bodies of those tasks, run on the calling thread (tests call them directly).
void run_check_permissions(shell::CommandCall& call);
void run_open_permissions_settings(shell::CommandCall& call);

}  // namespace pellwick::tracker
