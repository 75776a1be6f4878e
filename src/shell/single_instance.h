#pragma once
// One running program per user and data directory. Internal to src/shell/; main thread only.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/linux/glib_handle.h"

namespace pellwick::shell {

// An owned file descriptor; closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class SingleInstance {
 public:
  SingleInstance() = default;
  ~SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Claims the instance for `data_dir`. Returns false when another process holds it: that one
  // was asked (over the session bus) to run its `on_activate`, and this process should end.
  // Returns true when this process is the one: it keeps the claim until destroyed and runs
  // `on_activate` on the main loop whenever a later start asks. The bus name is `identifier`
  // followed by a part derived from `data_dir`. Where no session bus answers, an exclusive
  // lock on `data_dir` (created when missing) decides; a directory that cannot be created or
  // opened is left for start-up to report and claims nothing.
  bool claim(const std::string& identifier, const std::string& data_dir,
             std::function<void()> on_activate);

 private:
  static void on_activate_signal(GApplication*, gpointer self);

  platform::GObjectPtr<GApplication> application_;
  std::function<void()> on_activate_;
  UniqueFd lock_;
};

}  // namespace pellwick::shell
