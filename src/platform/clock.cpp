/*
 * Wall time in whole milliseconds from std::chrono::system_clock, plus sleeping that skips zero or
 * negative durations, behind one shared Clock.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace pellwick::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  void sleep_ms(std::int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

Clock& system_clock() {
  // Built on first call; every call returns this same instance.
  static SystemClock clock;
  return clock;
}

}  // namespace pellwick::platform
