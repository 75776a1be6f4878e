#pragma once
// The last-input tick of an X11 session, from the XScreenSaver extension's idle time.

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

// An IdleSource over its own X connection, opened here on the calling thread: only that thread
// may use the source and destroy it. A query that fails, or a display without the XScreenSaver
// extension (or none at all), gives nullopt readings: the caller skips those polls.
std::unique_ptr<IdleSource> make_x11_idle_source();

}  // namespace pellwick::platform
