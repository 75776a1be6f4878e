#include "tracker/loop_runner.h"

namespace pellwick::tracker {

void run_loop(LoopSteps& steps, const LoopDrive& drive) {
  for (;;) {
    steps.begin(drive.clock.now_ms());
    do {
      drive.clock.sleep_ms(drive.wake_ms);
    } while (!drive.work.stopping() && steps.step(drive.clock.now_ms()));
    steps.end();
    if (!claim_back(drive.loop_alive, drive.timer_running)) return;
    if (drive.work.stopping()) {
      drive.loop_alive.store(false);
      return;
    }
  }
}

bool claim_back(std::atomic<bool>& loop_alive, const std::atomic<bool>& timer_running) {
  loop_alive.store(false);
  return timer_running.load() && !loop_alive.exchange(true);
}

}  // namespace pellwick::tracker
