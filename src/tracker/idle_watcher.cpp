#include "tracker/idle_watcher.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "tracker/app_database.h"
#include "tracker/timer_control.h"
#include "tracker/tracking.h"

namespace pellwick::tracker {
namespace {

std::uint64_t whole_seconds(std::int64_t ms) {
  return ms > 0 ? static_cast<std::uint64_t>(ms / 1000) : 0;
}

}  // namespace

std::optional<std::uint64_t> IdleWatcher::poll(platform::IdleSource& source,
                                               platform::Clock& clock) {
  if (!flags_.running.load()) return std::nullopt;
  const std::optional<std::uint32_t> tick = source.last_input_tick();
  if (!tick) return std::nullopt;
  std::optional<std::uint64_t> gap_to_report;
  if (*tick != remembered_tick_ && remembered_tick_ != 0) {
    flags_.input_count.fetch_add(1);
    const std::uint64_t now = whole_seconds(clock.now_ms());
    const std::uint64_t previous = flags_.last_input_secs.exchange(now);
    const std::uint64_t gap = now >= previous ? now - previous : 0;
    if (gap >= kIdleThresholdSecs) gap_to_report = gap;
  }
  remembered_tick_ = *tick;
  return gap_to_report;
}

std::optional<std::uint64_t> IdleWatcher::step(platform::IdleSource& source,
                                               platform::Clock& clock) {
  // Once a reading exists, nothing can happen before the next input, whether the timer runs or
  // not: a start finds the remembered tick, and the first input after it is counted and
  // measured from the start. Only the very first reading, the reference for the first input,
  // must come without waiting for input; it is taken once the timer runs, so until the first
  // start the watcher sleeps on the flag instead of waking every slot.
  if (remembered_tick_ != 0) {
    source.wait_for_input();
  } else {
    for (;;) {
      const std::uint32_t seen = flags_.watcher_wakes.load();
      if (flags_.running.load() || flags_.closing.load()) break;
      flags_.watcher_wakes.wait(seen);
    }
  }
  if (flags_.closing.load()) return std::nullopt;
  const std::int64_t now = clock.now_ms();
  if (next_poll_ms_ == 0 || next_poll_ms_ - now > kIdlePollMs) {
    next_poll_ms_ = now + kIdlePollMs;
  } else if (next_poll_ms_ < now) {
    next_poll_ms_ += (now - next_poll_ms_ + kIdlePollMs - 1) / kIdlePollMs * kIdlePollMs;
  }
  if (next_poll_ms_ > now) clock.sleep_ms(next_poll_ms_ - now);
  next_poll_ms_ += kIdlePollMs;
  return poll(source, clock);
}

void start_idle_watcher(const IdleWatchContext& watch, std::shared_ptr<MonitorPlatform> platform) {
  std::shared_ptr<MonitorFlags> flags = watch.state.monitor;
  auto body = [watch, platform, flags]() mutable {
    // The source's X connection belongs to this thread, so it is made here.
    std::unique_ptr<platform::IdleSource> source = platform->make_idle_source();
    watch_idle_gaps(watch, std::move(flags), *source, *platform->work);
  };
  platform->spawn("idle watcher", std::move(body));
}

void watch_idle_gaps(const IdleWatchContext& watch, std::shared_ptr<MonitorFlags> flags,
                     platform::IdleSource& source, WorkOwner& work) {
  // The wait for input is the desktop's, which the owner's own wake-up does not reach: the
  // shut-down interrupts the source and marks the flags closing. The interrupter owns what it
  // touches, so the wake is sound whenever it runs.
  work.wake_at_stop([interrupt = source.interrupter(), flags] {
    interrupt();
    flags->closing.store(true);
    flags->wake_idle_watcher();
  });
  IdleWatcher watcher(*flags);
  while (!flags->closing.load()) {
    if (const auto gap = watcher.step(source, watch.clock)) {
      const std::uint64_t gap_secs = *gap;
      work.post_to_main([&shell = watch.shell, gap_secs] { notify_idle_gap(shell, gap_secs); });
    }
  }
}

void notify_idle_gap(shell::Shell& shell, std::uint64_t gap_secs) {
  shell.emit("internal:idle_gap_detected", boost::json::value(gap_secs));
}

std::optional<std::uint64_t> idle_gap_from_payload(const boost::json::value& payload) {
  if (payload.is_uint64()) return payload.get_uint64();
  if (payload.is_int64() && payload.get_int64() >= 0) {
    return static_cast<std::uint64_t>(payload.get_int64());
  }
  return std::nullopt;
}

void on_idle_gap_detected(const TimerContext& timer, std::uint64_t gap_secs) {
  // The timer was stopped, or the account signed out, after the watcher saw the pause: there
  // is no running time left to ask about.
  if (!timer.state.monitor->running.load()) return;
  std::string project;
  if (Result<store::Database> db = open_app_database(timer.state)) {
    Result<std::optional<Tracking>> tracking = read_tracking(*db);
    if (tracking && tracking->has_value() && (*tracking)->project_id) {
      project = *(*tracking)->project_id;
    }
  }
  const std::int64_t end_ms = timer.clock.now_ms();
  // A store error still shows the prompt: the stop is then saved later, at its last heartbeat.
  (void)stop_timer(timer);
  {
    std::lock_guard session(timer.session.mutex);
    const auto longest = static_cast<std::uint64_t>(std::max<std::int64_t>(0, end_ms) / 1000);
    timer.session.idle_gap = IdleGap{end_ms, static_cast<std::int64_t>(std::min(gap_secs, longest)),
                                     false, std::move(project)};
  }
  timer.shell.post_to_main([&shell = timer.shell, gap_secs] { show_idle_window(shell, gap_secs); });
}

void show_idle_window(shell::Shell& shell, std::uint64_t gap_secs) {
  if (!shell.has_window("idle")) return;
  shell.show_window("idle");
  shell.focus_window("idle");
  shell.emit("idle_ended", boost::json::value(gap_secs));
}

}  // namespace pellwick::tracker
