#pragma once
// The brake on password guessing: failed sign-ins are counted per account (by the address
// given, known or not, so that both answer alike) and per client address. After a few
// failures each further one makes that key wait, twice as long each time up to a ceiling; the
// account's ceiling is short, so that someone guessing at a user's password cannot keep the
// user out for long, while an address's is long. Failures are forgotten after a quiet spell.
//
// Any thread: one mutex guards the counts.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace pellwick::server {

struct SignInLimits {
  unsigned free_failures = 5;                      // failures before the first wait
  std::int64_t first_wait_ms = 1'000;              // doubled with each further failure
  std::int64_t account_wait_max_ms = 60'000;       // longest wait of an account
  std::int64_t address_wait_max_ms = 15 * 60'000;  // longest wait of a client address
  std::int64_t forget_after_ms = 60 * 60'000;      // quiet time after which failures are forgotten
  std::size_t keys_max = 100'000;                  // accounts and addresses tracked at most
};

class SignInLimiter {
 public:
  explicit SignInLimiter(SignInLimits limits) : limits_(limits) {}

  // How long a sign-in for `account` from `address` must still wait (0: it may be checked now).
  std::int64_t wait_ms(const std::string& account, const std::string& address, std::int64_t now_ms);
  void record_failure(const std::string& account, const std::string& address, std::int64_t now_ms);
  // A correct password clears the account's failures (not the address's: one's own account
  // must not reset the count of guesses at others).
  void record_success(const std::string& account);

 private:
  struct Failures {
    unsigned count = 0;
    std::int64_t last_ms = 0;
    std::int64_t wait_until_ms = 0;
  };
  using Table = std::unordered_map<std::string, Failures>;

  std::int64_t wait_of(const Table& table, const std::string& key, std::int64_t now_ms) const;
  void fail(Table& table, const std::string& key, std::int64_t now_ms, std::int64_t ceiling_ms);

  const SignInLimits limits_;
  std::mutex mutex_;
  Table accounts_;
  Table addresses_;
};

}  // namespace pellwick::server
