#pragma once
// The window permission table: which of the shell's own operations a page may call, by the
// label of the window it runs in. The core's commands are not subject to it.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pellwick::config {

// The shell operations a page can ask for. Window operations act on the caller's own window
// unless another label is named; acting on another window is never granted.
namespace op {
inline constexpr std::string_view kEventListen = "event:listen";
inline constexpr std::string_view kEventUnlisten = "event:unlisten";
inline constexpr std::string_view kWindowShow = "window:show";
inline constexpr std::string_view kWindowHide = "window:hide";
inline constexpr std::string_view kWindowSetFocus = "window:set_focus";
}  // namespace op

struct WindowGrant {
  std::string label;
  std::vector<std::string> operations;
};

class PermissionTable {
 public:
  PermissionTable() = default;
  explicit PermissionTable(std::vector<WindowGrant> grants) : grants_(std::move(grants)) {}

  // Decides one call of `operation` from the page in window `caller`, acting on window
  // `target` (empty or equal to `caller`: the caller's own window). An error carries the
  // refusal text the page's call rejects with.
  Status check(std::string_view caller, std::string_view operation,
               std::string_view target = {}) const;

  const std::vector<WindowGrant>& grants() const { return grants_; }

 private:
  std::vector<WindowGrant> grants_;
};

// The compiled-in table: `main` may listen to events; `idle` may listen and show, hide and focus
// itself; `quit` may show, hide and focus itself. Nothing else is granted.
PermissionTable default_permission_table();

}  // namespace pellwick::config
