#pragma once
// The signed-in account: the single row of users and the account's rows of projects.
// Tokens are stored protected (TokenProtector bytes as standard base64 text) and handed out
// in plain form. An absent refresh_token or current_project_id is stored as empty text and
// empty text reads back as absent.
//
// Operations taking a Database run on the caller's connection and hand every error to the
// caller. Operations taking a path open their own connection and never report: they give
// absent or drop failures, as each says. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/token_protector.h"
#include "records/types.h"
#include "store/database.h"

namespace pellwick::store {

// A Project from a row of "SELECT id, name FROM projects" (both columns read as text).
Result<Project> project_from_row(const Statement& row);

// The stored user, absent when users has no row. Errors: the users query, column uuid, the
// projects query or any project row, and columns name, email, token. current_project_id and
// refresh_token read as absent when NULL, not text or empty. Tokens that cannot be unprotected
// are taken as they stand.
Result<std::optional<User>> get_stored_user(Database& db, platform::TokenProtector& protector);

// Replaces the stored user and all projects in one write transaction. On any failure
// (statement, duplicate project id, token protection) the transaction is rolled back and the
// previous user and projects stay.
Status save_login(Database& db, const User& user, platform::TokenProtector& protector);

// Work kept from before owners were recorded belongs to the first account that signs in: while
// session_owners is empty, every session, sample and screenshot is given to `user_uuid`. Every
// session inserted since gets its owner on insert, so once the table holds a row there is
// nothing left to claim, and the check costs one lookup instead of a scan of every session.
// Called by save_login (inside its transaction) and by the schema check for a stored user.
Status claim_work_from_before_owners(Database& db, std::string_view user_uuid);

// Sets current_project_id of every users row (none: succeeds, changes nothing). Not checked
// against projects; an empty id later reads as absent.
Status set_current_project_id(Database& db, std::string_view project_id);

// True when a user is stored and projects holds `project_id`.
Result<bool> is_listed_project(Database& db, std::string_view project_id);

// Sign-out: deletes the projects and the users row, closes every active session (is_active 0,
// end_time now) and deletes the sessions whose status is "done". Pending sessions, activity
// samples and pending screenshots stay, so recorded work still goes out with the first upload
// after the next sign-in. One transaction: on a failure nothing has changed, and the error is
// the failed statement's. The caller must not hold a transaction of its own.
Status clear_local_data(Database& db, platform::Clock& clock);

// open_database + clear_local_data; every failure dropped.
void clear_local_data(const std::filesystem::path& path, platform::Clock& clock);

// open_database + get_stored_user; any failure gives absent.
std::optional<User> open_db_get_user(const std::filesystem::path& path,
                                     platform::TokenProtector& protector);

// Stores refreshed tokens (protected) into the users row with `user_uuid`; without a refresh
// token only the access token changes. Another or no stored user: nothing changes. Every
// failure (open, protection, statement) is dropped.
void save_tokens(const std::filesystem::path& path, std::string_view access_token,
                 const std::optional<std::string>& refresh_token, std::string_view user_uuid,
                 platform::TokenProtector& protector);

// The stored e-mail: absent when no row or when opening, preparing or stepping fails; a row
// whose email cannot be read as text gives present empty text (the user counts as stored).
std::optional<std::string> get_stored_email(const std::filesystem::path& path);

// Token storage form, exposed for tests and tools: empty stays empty; otherwise protect the
// UTF-8 bytes and write them as standard base64. Fails when the protection fails.
Result<std::string> protect_token(std::string_view plain, platform::TokenProtector& protector);
// Reverses protect_token when `stored` is base64 that the protector accepts and yields valid
// UTF-8; anything else is returned as it stands. Never fails.
std::string unprotect_token(std::string_view stored, platform::TokenProtector& protector);

}  // namespace pellwick::store
