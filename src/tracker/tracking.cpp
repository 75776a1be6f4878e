#include "tracker/tracking.h"

#include "store/sessions_store.h"
#include "store/users_store.h"

namespace pellwick::tracker {
namespace {

// The question needs no token. A protector that opens nothing keeps the key store, its
// cryptography and its possible waits for the Secret Service, out of a read that the timer
// tick makes every second.
class NoTokenAccess final : public platform::TokenProtector {
 public:
  Result<std::vector<std::uint8_t>> protect(const std::vector<std::uint8_t>&) override {
    return make_error("tokens are not written here");
  }
  std::optional<std::vector<std::uint8_t>> unprotect(const std::vector<std::uint8_t>&) override {
    return std::nullopt;
  }
};

}  // namespace

Result<std::optional<Tracking>> read_tracking(store::Database& db) {
  NoTokenAccess no_tokens;
  Result<std::optional<User>> user = store::get_stored_user(db, no_tokens);
  if (!user) return std::move(user).take_error();
  if (!user->has_value()) return std::optional<Tracking>();
  User& u = **user;
  Tracking tracking;
  tracking.email = std::move(u.email);
  tracking.project_id = std::move(u.current_project_id);
  if (!tracking.project_id) return std::optional<Tracking>(std::move(tracking));
  for (Project& p : u.projects) {
    if (p.id == *tracking.project_id) {
      tracking.project_name = std::move(p.name);
      break;
    }
  }
  Result<std::optional<SessionRecord>> active = store::get_active_session(db, *tracking.project_id);
  if (!active) return std::move(active).take_error();
  tracking.active = std::move(*active);
  return std::optional<Tracking>(std::move(tracking));
}

}  // namespace pellwick::tracker
