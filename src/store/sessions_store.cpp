#include "store/sessions_store.h"

namespace pellwick::store {
namespace {
Error todo() { return make_error("not implemented yet"); }
}  // namespace

Result<SessionRecord> session_from_row(const Statement&) { return todo(); }
Status start_project_session(Database&, std::string_view, platform::Clock&) { return todo(); }
Status stop_project_session(Database&, std::string_view, platform::Clock&) { return todo(); }
Result<std::optional<SessionRecord>> get_active_session(Database&, std::string_view) {
  return todo();
}
Status update_session_heartbeat(Database&, std::int64_t, std::int64_t, std::int64_t,
                                platform::Clock&) {
  return todo();
}
Result<std::int64_t> get_today_total(Database&, std::string_view, platform::Clock&) {
  return todo();
}
Status apply_idle_choice(Database&, std::string_view, std::int64_t, bool) { return todo(); }
void close_stale_sessions(const std::filesystem::path&, platform::Clock&) {}

}  // namespace pellwick::store
