#pragma once
// Window titles on GNOME come from the program's own Shell extension; the accessibility
// permission there is whether that extension is enabled, and asking for it enables it through
// the Shell's extension service (interface org.gnome.Shell.Extensions of org.gnome.Shell).

#include <string>

#include "platform/permissions.h"

namespace pellwick::platform {

// Missing only while the Shell knows the extension with `uuid` (GetExtensionInfo) and it is not
// in its enabled state (state 1): only then can the user switch it on. Where the Shell does not
// answer or the extension is not installed there is nothing to ask, and the permission dialog,
// which blocks the timer, must not stay for good: granted (the platform's start-up line says
// that titles are not recorded). The request calls EnableExtension; an error when the Shell
// refuses. Any thread; one bus round trip each.
PermissionProbe gnome_extension_probe(std::string uuid);

}  // namespace pellwick::platform
