#pragma once
// The program's clock: the system's time, with sleeps that end early once the work owner
// shuts down, so that every loop sleeping on it wakes for the shut-down at once.

#include "common/work_owner.h"
#include "platform/clock.h"

namespace pellwick::app {

class OwnerClock final : public platform::Clock {
 public:
  // Both outlive this clock.
  OwnerClock(platform::Clock& time, WorkOwner& work) : time_(time), work_(work) {}
  std::int64_t now_ms() override { return time_.now_ms(); }
  void sleep_ms(std::int64_t ms) override { (void)work_.wait_ms(ms); }

 private:
  platform::Clock& time_;
  WorkOwner& work_;
};

}  // namespace pellwick::app
