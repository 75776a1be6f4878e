#include "sign_in_limiter.h"

#include <algorithm>
#include <cctype>

namespace pellwick::server {
namespace {

// No e-mail address is longer; a longer text is no account, and its key stays small.
constexpr std::size_t kAddressMax = 254;

// E-mail addresses are matched without regard to case, as the accounts table does.
std::string account_key(const std::string& account) {
  std::string key = account.substr(0, kAddressMax);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

std::int64_t SignInLimiter::wait_of(const Table& table, const std::string& key,
                                    std::int64_t now_ms) const {
  auto it = table.find(key);
  if (it == table.end()) return 0;
  return std::max<std::int64_t>(0, it->second.wait_until_ms - now_ms);
}

std::int64_t SignInLimiter::wait_ms(const std::string& account, const std::string& address,
                                    std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  return std::max(wait_of(accounts_, account_key(account), now_ms),
                  wait_of(addresses_, address, now_ms));
}

void SignInLimiter::fail(Table& table, const std::string& key, std::int64_t now_ms,
                         std::int64_t ceiling_ms) {
  if (table.size() >= limits_.keys_max && table.find(key) == table.end()) {
    // Full: the forgotten go first, then the longest quiet one.
    std::erase_if(table, [&](const auto& entry) {
      return now_ms - entry.second.last_ms >= limits_.forget_after_ms &&
             entry.second.wait_until_ms <= now_ms;
    });
    if (table.size() >= limits_.keys_max) {
      auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.last_ms < b.second.last_ms;
      });
      if (oldest != table.end()) table.erase(oldest);
    }
  }
  Failures& f = table[key];
  if (f.count > 0 && now_ms - f.last_ms >= limits_.forget_after_ms) f = Failures{};
  ++f.count;
  f.last_ms = now_ms;
  if (f.count < limits_.free_failures) return;
  // The failure that uses up the free ones waits first_wait_ms, each further one twice as long.
  const unsigned doublings = std::min(f.count - limits_.free_failures, 40u);
  std::int64_t wait = limits_.first_wait_ms;
  for (unsigned i = 0; i < doublings && wait < ceiling_ms; ++i) wait *= 2;
  f.wait_until_ms = now_ms + std::min(wait, ceiling_ms);
}

void SignInLimiter::record_failure(const std::string& account, const std::string& address,
                                   std::int64_t now_ms) {
  std::lock_guard lock(mutex_);
  fail(accounts_, account_key(account), now_ms, limits_.account_wait_max_ms);
  fail(addresses_, address, now_ms, limits_.address_wait_max_ms);
}

void SignInLimiter::record_success(const std::string& account) {
  std::lock_guard lock(mutex_);
  accounts_.erase(account_key(account));
}

}  // namespace pellwick::server
