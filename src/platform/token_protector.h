#pragma once
// Per-user protection of secrets at rest (the stored access and refresh tokens).

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"

namespace pellwick::platform {

class TokenProtector {
 public:
  virtual ~TokenProtector() = default;
  // Protected bytes for `plain`, or an error text when no protection can be applied (the
  // writing operation then fails). Thread-safe.
  virtual Result<std::vector<std::uint8_t>> protect(const std::vector<std::uint8_t>& plain) = 0;
  // The plain bytes, or nullopt when `sealed` is not something this protector sealed (or the
  // key is gone). Never fails otherwise. Thread-safe.
  virtual std::optional<std::vector<std::uint8_t>> unprotect(
      const std::vector<std::uint8_t>& sealed) = 0;
  // True while what this protector sealed cannot be opened because the place that keeps its key
  // did not answer in this run; it opens once that place answers. Until then a stored secret is
  // neither plain text nor refused, and nothing may be sent or decided on it. Once false, it
  // stays false. May block like the first protect/unprotect. Thread-safe.
  virtual bool sealed() { return false; }
};

}  // namespace pellwick::platform
