#pragma once
// Fakes for what the operating system owns, shared by every test suite: a settable clock whose
// sleeps only advance its time, and a reversible token protector.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/token_protector.h"

namespace pellwick::testing {

// Thread-safe: loops on other threads may read it while the test moves it.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::int64_t now = 1'700'000'000'000) : now_(now) {}
  std::int64_t now_ms() override { return now_.load(); }
  void sleep_ms(std::int64_t ms) override { now_ += ms; }
  void set(std::int64_t now) { now_ = now; }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::atomic<std::int64_t> now_;
};

// Seals by prefixing a marker and flipping every byte, so sealed bytes never contain the plain
// text; unseals only what carries the marker. `fail_protect` makes protection fail;
// `key_out_of_reach` plays a key store that does not answer: nothing seals or opens, and
// sealed() is true.
class FakeProtector final : public platform::TokenProtector {
 public:
  static constexpr char kMarker[] = "SEALED:";
  std::atomic<bool> fail_protect{false};
  std::atomic<bool> key_out_of_reach{false};

  bool sealed() override { return key_out_of_reach; }
  Result<std::vector<std::uint8_t>> protect(const std::vector<std::uint8_t>& plain) override {
    if (fail_protect || key_out_of_reach) return make_error("protection unavailable");
    std::vector<std::uint8_t> out(kMarker, kMarker + sizeof(kMarker) - 1);
    for (std::uint8_t b : plain) out.push_back(static_cast<std::uint8_t>(~b));
    return out;
  }
  std::optional<std::vector<std::uint8_t>> unprotect(
      const std::vector<std::uint8_t>& sealed) override {
    const std::size_t n = sizeof(kMarker) - 1;
    if (key_out_of_reach) return std::nullopt;
    if (sealed.size() < n || !std::equal(kMarker, kMarker + n, sealed.begin())) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(sealed.size() - n);
    for (std::size_t i = n; i < sealed.size(); ++i) {
      out.push_back(static_cast<std::uint8_t>(~sealed[i]));
    }
    return out;
  }
};

}  // namespace pellwick::testing
