#include "tracker/tracking.h"

#include "store/sessions_store.h"
#include "store/users_store.h"

namespace pellwick::tracker {

Result<std::optional<Tracking>> read_tracking(store::Database& db,
                                              platform::TokenProtector& protector) {
  Result<std::optional<User>> user = store::get_stored_user(db, protector);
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
