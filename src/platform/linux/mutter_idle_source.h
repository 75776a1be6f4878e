#pragma once
// The last-input tick of a GNOME session, from Mutter's idle monitor on the session bus
// (org.gnome.Mutter.IdleMonitor): its idle time, and its idle and user-active watches, which it
// grants every client of the session bus without a prompt.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/idle_source.h"

namespace pellwick::platform {

// The length of the idle watch: one poll slot of the idle watcher. Mutter fires the watch once
// the user has been idle this long after input; until then input is taken to go on.
inline constexpr std::uint64_t kMutterIdleWatchMs = 100;

// What the idle monitor's answers and watches say about input, for one source. Pure logic, one
// owner thread; all times are milliseconds on one monotonic clock.
//
// Input since a moment is read from an idle time: Mutter's idle time is "now - last input" at
// some moment between asking and the answer, so input came after `seen` when the idle time is
// shorter than `asked - seen`. No jitter of the round trip can turn a reading without input into
// one with input; input within one round trip of the previous answer may be missed by the
// reading (the watches still see it).
class MutterInputState {
 public:
  // A reading of the idle time for last_input_tick: moves the tick (starting at 1, never 0) when
  // input came since anything before was seen, by an earlier reading, a check or a watch.
  std::uint32_t read(std::uint64_t idle_ms, std::int64_t asked_ms, std::int64_t answered_ms);

  // A check of the idle time while about to wait: true when input came since anything before
  // was seen; that input then moves the next reading's tick.
  bool check(std::uint64_t idle_ms, std::int64_t asked_ms, std::int64_t answered_ms);

  // The user-active watch fired at about `now_ms`: input came, the next reading counts it.
  void became_active(std::int64_t now_ms);
  // The idle watch fired: no input for kMutterIdleWatchMs.
  void went_idle() { active_ = false; }

  // A wait may return at once: input came lately and the idle watch has not fired since, or
  // input was seen that no reading has counted yet. Before the first reading too: there is no
  // reference to measure input from.
  bool wait_is_over() const { return !seen_until_ms_ || active_ || unread_; }

 private:
  bool input_since_seen(std::uint64_t idle_ms, std::int64_t asked_ms, std::int64_t answered_ms);

  std::optional<std::int64_t> seen_until_ms_;
  bool active_ = false;
  bool unread_ = false;
  std::uint32_t tick_ = 1;
};

// An IdleSource over its own connection to the session bus, opened here on the calling thread:
// only that thread may use the source and destroy it. Signals of the connection are dispatched
// on a main context of its own, iterated only inside the source's calls.
//
// Readings ask Mutter's idle time (one round trip). wait_for_input returns at once while input
// goes on (the idle watch of kMutterIdleWatchMs has not fired since the last input), else arms a
// one-shot user-active watch, checks the idle time once against the race with its arming, and
// sleeps on the connection until the watch fires: an idle session costs no wake-up and no
// message, and steady input costs one round trip per reading.
//
// Without a session bus or without Mutter's idle monitor the readings are nullopt and waits
// return at once (the caller skips those polls); the first failure writes one diagnostic line.
std::unique_ptr<IdleSource> make_mutter_idle_source();

}  // namespace pellwick::platform
