#pragma once
// The two permission commands, answered from what the desktop grants (platform::Permissions):
// on X11 both are always granted; on Wayland screenshots and window titles need the desktop's
// consent, and open_permissions_settings asks the desktop for a missing one.

#include <memory>

#include <boost/json/value.hpp>

#include "common/work_owner.h"
#include "platform/permissions.h"
#include "shell/shell.h"

namespace pellwick::tracker {

// {"accessibility":<granted>,"screenRecording":<granted>} as `permissions` answers now.
boost::json::value permission_status(platform::Permissions& permissions);

// Hand the call to a task of `work` (whose few workers are kept between calls) and return at
// once; the task answers. When the task cannot be started the call is rejected with the
// owner's error. `permissions` outlives every task.
//
// open_permissions_settings decodes `typeName` (a JSON string), writes "Opening permissions
// settings for: <typeName>" to standard output and answers null. Then, when `typeName` names a
// permission the desktop does not grant, it asks the desktop for it on a thread of its own
// ("permission request", started through `work`; one
// request per permission at a time: a second press while the desktop's dialog is open asks
// nothing more); a request that cannot be made writes "Permission request failed:
// <typeName>: <error>" to standard error. The dialog sees the outcome at its next check.
void spawn_check_permissions(WorkOwner& work, platform::Permissions& permissions,
                             shell::CommandCall call);
void spawn_open_permissions_settings(WorkOwner& work, platform::Permissions& permissions,
                                     shell::CommandCall call);

// The bodies of those tasks, run on the calling thread (tests call them directly).
// run_open_permissions_settings returns once the request (if any) has started; `work` starts
// its thread.
void run_check_permissions(platform::Permissions& permissions, shell::CommandCall& call);
void run_open_permissions_settings(platform::Permissions& permissions, shell::CommandCall& call,
                                   WorkOwner& work);

}  // namespace pellwick::tracker
