#pragma once
// Runs a builder on a thread of its own with an 8 MiB stack and waits for it.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace pellwick::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The builder's result. Errors: "unable to create thread with 8MiB stack: <system error>",
// or, when the builder throws, "building the application context failed during its creation:
// <what>".
template <typename T>
Result<T> build_on_large_stack(std::function<T()> builder);

// Type-erased core of build_on_large_stack: runs `body` on the big-stack thread.
Status run_on_large_stack(std::function<void()> body);

template <typename T>
Result<T> build_on_large_stack(std::function<T()> builder) {
  std::optional<T> value;
  std::string failure;
  Status ran = run_on_large_stack([&] {
    try {
      value.emplace(builder());
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (!ran) return make_error(ran.error());
  if (!value)
    return make_error("building the application context failed during its creation: " + failure);
  return std::move(*value);
}

}  // namespace pellwick::app
