#pragma once
// An eventfd that a waiting thread polls beside what it waits on (a display connection, a
// fifo), so that another thread can end the wait. Once raised it stays raised (nothing reads
// it), so every later wait ends at once too: it serves a thread that is to end.
//
// raise() from any thread (it only writes to the descriptor); the rest from the waiting thread.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace pellwick::platform {

class WakeFd {
 public:
  WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  // The descriptor to poll for POLLIN; -1 when the system gave none (the wait then ends only
  // on its own, and raised() still tells).
  int fd() const { return fd_; }

  void raise() {
    raised_.store(true);
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // A full counter (never reached: one write per raise) would only mean it is raised already.
    (void)!::write(fd_, &one, sizeof one);
  }

  bool raised() const { return raised_.load(); }

 private:
  int fd_;
  std::atomic<bool> raised_{false};
};

}  // namespace pellwick::platform
