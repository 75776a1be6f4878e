#pragma once
// The two permission commands. On this platform nothing needs granting: check_permissions
// always answers that both are granted and open_permissions_settings only writes a line.

#include <memory>

#include <boost/json/value.hpp>

#include "shell/shell.h"

namespace pellwick::tracker {

// {"accessibility":true,"screenRecording":true}
boost::json::value permission_status();

// Hand the call to a task on a small fixed pool of worker threads (started at the first call,
// kept for the life of the process) and return at once; the task answers. When not even one
// worker thread can be started the call is rejected. open_permissions_settings decodes `typeName`
// (a JSON string), writes "Opening permissions settings for: <typeName>" to standard output and
// answers null.
void spawn_check_permissions(shell::CommandCall call);
void spawn_open_permissions_settings(shell::CommandCall call);

// The bodies of those tasks, run on the calling thread (tests call them directly).
void run_check_permissions(shell::CommandCall& call);
void run_open_permissions_settings(shell::CommandCall& call);

}  // namespace pellwick::tracker
