#include "store/users_store.h"

namespace pellwick::store {
namespace {
Error todo() { return make_error("not implemented yet"); }
}  // namespace

Result<Project> project_from_row(const Statement&) { return todo(); }
Result<std::optional<User>> get_stored_user(Database&, platform::TokenProtector&) { return todo(); }
Status save_login(Database&, const User&, platform::TokenProtector&) { return todo(); }
Status set_current_project_id(Database&, std::string_view) { return todo(); }
Status clear_local_data(Database&, platform::Clock&) { return todo(); }
void clear_local_data(const std::filesystem::path&, platform::Clock&) {}
std::optional<User> open_db_get_user(const std::filesystem::path&, platform::TokenProtector&) {
  return std::nullopt;
}
void save_tokens(const std::filesystem::path&, std::string_view, const std::optional<std::string>&,
                 std::string_view, platform::TokenProtector&) {}
std::optional<std::string> get_stored_email(const std::filesystem::path&) { return std::nullopt; }
Result<std::string> protect_token(std::string_view, platform::TokenProtector&) { return todo(); }
std::string unprotect_token(std::string_view stored, platform::TokenProtector&) {
  return std::string(stored);
}

}  // namespace pellwick::store
