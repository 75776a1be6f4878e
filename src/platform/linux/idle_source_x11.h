#pragma once
// The last-input tick of an X11 session: from XInput 2 raw input events where the server offers
// them, else from the XScreenSaver extension's idle time.

#include <cstdint>
#include <memory>

#include "platform/idle_source.h"

namespace pellwick::platform {

// Turns the server's idle time (which only grows until input resets it) into a last-input
// tick. The tick moves only when the idle time drops, that is when new input happened; it is
// then the estimated moment of that input on the monotonic clock, truncated to 32 bits, never
// 0 and never equal to the tick before it. Without new input it stays put however the readings
// jitter. Pure logic; one owner thread.
class IdleTickTracker {
 public:
  // `idle_ms`: the reported idle time; `monotonic_ms`: a monotonic clock read at the query.
  std::uint32_t update(std::uint64_t idle_ms, std::uint64_t monotonic_ms);

 private:
  bool has_reading_ = false;
  std::uint64_t last_idle_ms_ = 0;
  std::uint32_t tick_ = 0;
};

// Turns "input events arrived since the last reading" into a last-input tick: the monotonic
// moment of the reading, truncated to 32 bits, never 0 and never equal to the tick before it.
// A reading without events keeps the tick. Pure logic; one owner thread.
class InputEventTicker {
 public:
  // Before any input the tick is 1: a reading, since 0 means "no reading yet" to the watcher.
  std::uint32_t update(bool input_arrived, std::uint64_t monotonic_ms);

 private:
  std::uint32_t tick_ = 1;
};

// An IdleSource over its own X connection, opened here on the calling thread: only that thread
// may use the source and destroy it.
// With XInput 2.2 the source listens to raw key, button, motion and touch events of every
// device (they reach the root window whatever has the focus or a grab): the tick moves at each
// reading that follows any input, and wait_for_input sleeps on the connection until input
// comes, so that an idle session costs no wake-ups. Without XInput it asks the XScreenSaver
// extension at each reading and wait_for_input returns at once. A query that fails, a broken
// connection, or a display without either extension (or none at all) gives nullopt readings:
// the caller skips those polls.
std::unique_ptr<IdleSource> make_x11_idle_source();

}  // namespace pellwick::platform
