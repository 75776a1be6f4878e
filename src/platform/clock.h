#pragma once
// Wall clock and sleeping, behind an interface so that loops can run against a fake clock.

#include <cstdint>

namespace pellwick::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole milliseconds since the Unix epoch (UTC), sub-millisecond parts dropped. May go
  // backwards when the system clock is set back. Any thread.
  virtual std::int64_t now_ms() = 0;
  // Blocks the calling thread for about `ms` milliseconds. Fakes advance their time instead.
  virtual void sleep_ms(std::int64_t ms) = 0;
};

// The system's wall clock and std::this_thread::sleep_for. Stateless; one shared instance.
Clock& system_clock();

}  // namespace pellwick::platform
