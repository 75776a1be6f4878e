#pragma once
// The driver shared by the monitoring loops that run while the timer runs (capture, activity).
// A loop gives its three parts (LoopSteps); run_loop gives them their order, their wake-ups and
// the hand-over between a loop that ends and a timer start that came meanwhile.

#include <atomic>
#include <cstdint>

#include "common/work_owner.h"
#include "platform/clock.h"

namespace pellwick::tracker {

class LoopSteps {
 public:
  virtual ~LoopSteps() = default;
  // Writes the Starting line and sets the loop up from `now_ms`.
  virtual void begin(std::int64_t now_ms) = 0;
  // One wake-up at `now_ms`; false when the loop ends (the timer no longer runs).
  virtual bool step(std::int64_t now_ms) = 0;
  // Writes the Stopping line.
  virtual void end() = 0;
};

struct LoopDrive {
  platform::Clock& clock;  // the wake-ups' sleep and each pass's now
  std::int64_t wake_ms;
  // The loop's "a thread is alive" flag (MonitorFlags::capture_running, activity_running),
  // set by the start that made this thread.
  std::atomic<bool>& loop_alive;
  const std::atomic<bool>& timer_running;  // MonitorFlags::running
  const WorkOwner& work;                   // once it stops, the loop ends at its next wake-up
};

// The thread's body: begin, then (sleep wake_ms, step) until step gives false or the owner
// stops, then end and claim_back. When the claim-back gives true the loop begins anew on the
// same thread; otherwise it returns with `loop_alive` cleared.
void run_loop(LoopSteps& steps, const LoopDrive& drive);

// Clears `loop_alive`. Then, when the timer runs again and no other loop took the flag, takes
// it back and gives true: the ending loop carries on (a start that fell between the loop's last
// look at `timer_running` and the clearing found the flag set and started no loop of its own).
bool claim_back(std::atomic<bool>& loop_alive, const std::atomic<bool>& timer_running);

}  // namespace pellwick::tracker
