#pragma once
// The one way tests wait for something another thread or process does: poll a condition until
// it holds. The limit is only there so that a broken program fails instead of hanging; it is
// generous (a loaded 2-core machine under the sanitizers is slow) and never the thing a test
// checks. A test never waits for "nothing happened within X ms": it waits for a later event that
// can only come after the one that must not happen.

#include <algorithm>
#include <chrono>
#include <thread>

namespace pellwick::testing {

// The limit when a caller names none.
inline constexpr std::chrono::milliseconds kEventuallyLimit{30'000};

// Calls `condition` until it returns true (then true) or `limit` has passed (then false, after
// one last call). The pause between calls starts at 1 ms and grows to 50 ms, so that quick
// events are seen quickly and slow ones do not busy the machine. Any thread.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause{1};
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
  return static_cast<bool>(condition());
}

}  // namespace pellwick::testing
