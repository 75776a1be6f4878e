#pragma once
// Window titles on GNOME come from the program's own Shell extension; the accessibility
// permission there is whether that extension is enabled, and asking for it enables it through
// the Shell's extension service (org.gnome.Shell.Extensions).

#include <string>

#include "platform/permissions.h"

namespace pellwick::platform {

// Granted when GetExtensionInfo reports the extension with `uuid` in its enabled state
// (state 1); false when the Shell does not answer or does not know it. The request calls
// EnableExtension; an error when the Shell refuses or does not know the extension. Any thread;
// one bus round trip each.
PermissionProbe gnome_extension_probe(std::string uuid);

}  // namespace pellwick::platform
