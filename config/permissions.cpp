/*
 * Decides whether a page may call a shell operation by looking up its window's label in a list of
 * grants. default_permission_table builds the compiled-in list from the op constants.
 */
#include "config/permissions.h"

#include <algorithm>
#include <string>

namespace pellwick::config {

Status PermissionTable::check(std::string_view caller, std::string_view operation,
                              std::string_view target) const {
  // A named target other than the caller is refused before any grant is read, so no grant can ever
  // let one window act on another.
  if (!target.empty() && target != caller) {
    return make_error(std::string(operation) + " on window '" + std::string(target) +
                      "' not allowed for window '" + std::string(caller) + "'");
  }
  // Every grant with the caller's label is searched, so duplicates merge; a label with no grant
  // falls through to the refusal.
  for (const WindowGrant& grant : grants_) {
    if (grant.label != caller) continue;
    if (std::find(grant.operations.begin(), grant.operations.end(), operation) !=
        grant.operations.end()) {
      return ok_status();
    }
  }
  return make_error(std::string(operation) + " not allowed for window '" + std::string(caller) +
                    "'");
}

PermissionTable default_permission_table() {
  const std::string listen(op::kEventListen);
  const std::string unlisten(op::kEventUnlisten);
  const std::string show(op::kWindowShow);
  const std::string hide(op::kWindowHide);
  const std::string focus(op::kWindowSetFocus);
  return PermissionTable({
      {"main", {listen, unlisten}},
      {"idle", {listen, unlisten, show, hide, focus}},
      {"quit", {show, hide, focus}},
  });
}

}  // namespace pellwick::config
