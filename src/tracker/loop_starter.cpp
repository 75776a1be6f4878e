#include "tracker/loop_starter.h"

#include <utility>

namespace pellwick::tracker {

void start_monitor_loop(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform,
                        LoopKind kind) {
  std::shared_ptr<MonitorFlags> flags = context.state.monitor;
  if (((*flags).*kind.alive).exchange(true)) return;
  MonitorPlatform& spawner = *platform;
  std::string name = kind.thread_name;
  // The thread holds the flags and the platform so that both live as long as it runs.
  spawner.spawn(std::move(name), [context, flags, platform, kind = std::move(kind)] {
    run_monitor_loop(context, *platform->work, kind);
  });
}

void run_monitor_loop(const LoopContext& context, const WorkOwner& work, const LoopKind& kind) {
  MonitorFlags& flags = *context.state.monitor;
  kind.with_steps(flags, [&](LoopSteps& steps) {
    run_loop(steps, LoopDrive{context.clock, kind.wake_ms, flags.*kind.alive, flags.running, work});
  });
}

}  // namespace pellwick::tracker
