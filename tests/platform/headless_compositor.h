#pragma once
// A real Wayland compositor started headless for a test, as an unprivileged user of its own
// when the test runs as root (the user is created on first use), in a fresh runtime folder.
// Its clients and the test reach it through the absolute socket path; the compositor's process
// group ends with the object.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace pellwick::testing {

class HeadlessCompositor {
 public:
  enum class Kind { kSway, kKwin };

  // Starts the compositor (with XWayland) and waits for its Wayland socket (and sway's IPC
  // socket). An error names what is missing or what failed, with the compositor's log.
  // `kwin_apps`: command lines KWin itself starts once its XWayland is up (as its user, with
  // its DISPLAY).
  static Result<std::unique_ptr<HeadlessCompositor>> start(
      Kind kind, const std::vector<std::string>& kwin_apps = {});
  ~HeadlessCompositor();
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  // Absolute path of the Wayland socket: a WAYLAND_DISPLAY value.
  const std::string& wayland_display() const { return wayland_display_; }

  // Runs `argv` to its end from the test's process, with WAYLAND_DISPLAY (and SWAYSOCK) set to
  // this compositor's; an error when it could not run or did not exit with 0.
  Status run(const std::vector<std::string>& argv) const;

  // Starts `argv` from the test's process like run(), without waiting; it ends with the object.
  Status start_client(const std::vector<std::string>& argv);

  // KWin only: the address of the session bus KWin is on, which any user may use.
  const std::string& session_bus() const { return session_bus_; }

  // sway only: `swaymsg <args...>`.
  Status swaymsg(const std::vector<std::string>& args) const;

  // The number N of the X display (DISPLAY=:N) its XWayland serves, once the compositor holds
  // one; nullopt before.
  std::optional<int> x_display() const;

  // The keymap file an XWayland run by a user other than root keeps for X display `display`.
  static std::filesystem::path keymap_file(int display);

  // The compositor's log so far.
  std::string log() const;

 private:
  HeadlessCompositor() = default;
  std::vector<std::string> client_env() const;

  std::filesystem::path dir_;
  std::string wayland_display_;
  std::string swaysock_;
  std::string session_bus_;
  pid_t pid_ = -1;
  uid_t uid_ = 0;
  std::vector<pid_t> clients_;
};

// True when `program` is found in PATH.
bool have_program(const std::string& program);

}  // namespace pellwick::testing
