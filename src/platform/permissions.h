#pragma once
// The two permissions tracking needs, as the desktop grants them: window titles and idle time
// (accessibility) and screenshots (screen recording).

#include <functional>
#include <memory>

#include "common/result.h"

namespace pellwick::platform {

enum class Permission { accessibility, screen_recording };

class Permissions {
 public:
  virtual ~Permissions() = default;
  // Whether the desktop grants `permission` now. Any thread, several at once; may wait on the
  // session bus (each wait bounded), so never from the main thread.
  virtual bool granted(Permission permission) = 0;
  // Asks the desktop for `permission` its own way (its dialog, or switching on what the
  // program needs) and returns when the desktop has answered; a later granted() shows the
  // outcome. An error says why nothing could be asked. Same threads as granted().
  virtual Status request(Permission permission) = 0;
};

// How one permission is read and asked for on a desktop. `request` may be empty: nothing to
// ask (the permission is granted or not by means outside the program).
struct PermissionProbe {
  std::function<bool()> granted;
  std::function<Status()> request;
};

// A probe that always answers granted (X11, where nothing needs granting).
PermissionProbe always_granted();

// Permissions from one probe each.
std::unique_ptr<Permissions> make_permissions(PermissionProbe accessibility,
                                              PermissionProbe screen_recording);

}  // namespace pellwick::platform
