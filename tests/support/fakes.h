#pragma once
// Fakes for what the operating system owns, shared by every test suite: a settable clock whose
// sleeps only advance its time, a reversible token protector and a screen with a fixed answer.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "platform/token_protector.h"

namespace pellwick::testing {

// Thread-safe: loops on other threads may read it while the test moves it. `on_sleep` is the
// exception: set it before another thread uses the clock.
class FakeClock final : public platform::Clock {
 public:
  explicit FakeClock(std::int64_t now = 1'700'000'000'000) : now_(now) {}
  std::int64_t now_ms() override { return now_.load(); }
  // Time moves on at once; then `on_sleep` sees the number of sleeps so far, so that a test can
  // script what happens while a loop sleeps.
  void sleep_ms(std::int64_t ms) override {
    now_ += ms;
    const int sleeps = ++sleeps_;
    if (on_sleep) on_sleep(sleeps);
  }
  void set(std::int64_t now) { now_ = now; }
  void advance(std::int64_t ms) { now_ += ms; }
  int sleeps() const { return sleeps_.load(); }

  std::function<void(int sleeps)> on_sleep;

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<int> sleeps_{0};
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

// Every capture answers `image` (an image or the error text).
class FakeCapture final : public platform::ScreenCapture {
 public:
  explicit FakeCapture(Result<RgbaImage> image) : image_(std::move(image)) {}
  Result<RgbaImage> capture_first_monitor() override { return image_; }

 private:
  Result<RgbaImage> image_;
};

}  // namespace pellwick::testing
