#pragma once
// A real Wayland compositor started headless for a test, as an unprivileged user of its own
// when the test runs as root (the user is created on first use), in a fresh runtime folder.
// Its clients and the test reach it through the absolute socket path; the compositor's process
// group ends with the object.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace pellwick::testing {

class HeadlessCompositor {
 public:
  enum class Kind { kSway, kKwin };

  // Starts the compositor (with XWayland) and waits for its Wayland socket (and sway's IPC
  // socket). An error names what is missing or what failed, with the compositor's log.
  static Result<std::unique_ptr<HeadlessCompositor>> start(Kind kind);
  ~HeadlessCompositor();
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  // Absolute path of the Wayland socket: a WAYLAND_DISPLAY value.
  const std::string& wayland_display() const { return wayland_display_; }

  // Runs `argv` to its end from the test's process, with WAYLAND_DISPLAY (and SWAYSOCK) set to
  // this compositor's; an error when it could not run or did not exit with 0.
  Status run(const std::vector<std::string>& argv) const;

  // sway only: `swaymsg <args...>`.
  Status swaymsg(const std::vector<std::string>& args) const;

  // The compositor's log so far.
  std::string log() const;

 private:
  HeadlessCompositor() = default;

  std::filesystem::path dir_;
  std::string wayland_display_;
  std::string swaysock_;
  pid_t pid_ = -1;
};

// True when `program` is found in PATH.
bool have_program(const std::string& program);

}  // namespace pellwick::testing
