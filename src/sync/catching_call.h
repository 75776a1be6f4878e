#pragma once
// Store operations called from a sync task, on the task's own thread. An operation that throws
// (out of memory, as a rule; the store reports its own failures as values) ends only what it
// was asked for: the exception stops here, so it never ends the task's thread.

#include <optional>
#include <type_traits>
#include <utility>

namespace pellwick::sync {

// The operation's result, or nothing when it threw.
template <typename F>
auto call_catching(F&& operation) -> std::optional<std::invoke_result_t<F>> {
  try {
    return std::optional<std::invoke_result_t<F>>(std::forward<F>(operation)());
  } catch (...) {
    return std::nullopt;
  }
}

// The same for operations that give nothing: true when the operation ran to its end.
template <typename F>
bool call_catching_void(F&& operation) {
  try {
    std::forward<F>(operation)();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace pellwick::sync
