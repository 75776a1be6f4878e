#pragma once
// The system's tick of the last keyboard or mouse input.

#include <cstdint>
#include <functional>
#include <optional>

namespace pellwick::platform {

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // A 32-bit millisecond tick that wraps around; it changes only when input happened, never
  // from clock jitter. nullopt when the reading failed (the caller skips that poll).
  // Called from the one thread that owns the instance.
  virtual std::optional<std::uint32_t> last_input_tick() = 0;

  // Blocks the calling thread until input arrives that neither an earlier wait_for_input nor a
  // reading has seen (input seen here still moves the next reading's tick). A source that
  // cannot be told of input returns at once (the default), and its caller polls at its own
  // pace. Called from the thread that owns the instance.
  virtual void wait_for_input() {}

  // A function that ends the wait_for_input running now and makes every later one return at
  // once, for good: the owner thread is to end. Any thread may call it, any number of times,
  // also after the source is gone (it owns what it touches). Asked for on the owner thread. A
  // source whose wait returns at once gives one that does nothing (the default).
  virtual std::function<void()> interrupter() {
    return [] {};
  }
};

}  // namespace pellwick::platform
