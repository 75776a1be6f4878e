/*
 * Reads and writes the signed-in account in the users and projects tables, protecting tokens on
 * the way in and unprotecting them on the way out. save_login and clear_local_data each run in one
 * Transaction whose guard rolls back on any early return, so the database keeps either the whole
 * change or none of it. save_login calls claim_work_from_before_owners inside that transaction
 * before committing, so the new user and its claimed work commit together. The path-taking
 * functions open a fresh connection with open_database, then call the Database forms or run one
 * statement, and drop every failure.
 */
#include "store/users_store.h"

#include <cstdint>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"
#include "store/store_clock.h"

namespace pellwick::store {
namespace {

// Absent when NULL, not text or empty; never an error.
std::optional<std::string> optional_nonempty_text(const Statement& row, int index) {
  // A failed text read (NULL or not text) and empty text both collapse to nullopt. An absent value
  // that was stored as empty text therefore reads back as absent.
  auto text = row.column_text(index);
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<std::string> protect_token(std::string_view plain, platform::TokenProtector& protector) {
  // Empty input skips the protector entirely, so an absent refresh token saved as "" reads back as
  // empty rather than as protected bytes.
  if (plain.empty()) return std::string();
  const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
  auto sealed = protector.protect(bytes);
  if (!sealed) return std::move(sealed).take_error();
  return base64_encode(*sealed);
}

std::string unprotect_token(std::string_view stored, platform::TokenProtector& protector) {
  if (stored.empty()) return std::string();
  // If the text is not base64, the protector refuses it, or the opened bytes are not valid UTF-8,
  // control falls through and the stored text is returned unchanged. Text that is not protector
  // output is thus handed back rather than lost.
  if (auto sealed = base64_decode(stored)) {
    if (auto plain = protector.unprotect(*sealed);
        plain && is_valid_utf8(std::string_view(reinterpret_cast<const char*>(plain->data()),
                                                plain->size()))) {
      return std::string(plain->begin(), plain->end());
    }
  }
  return std::string(stored);
}

Result<Project> project_from_row(const Statement& row) {
  auto id = row.column_text(0);
  if (!id) return std::move(id).take_error();
  auto name = row.column_text(1);
  if (!name) return std::move(name).take_error();
  return Project{std::move(*id), std::move(*name)};
}

Result<std::optional<User>> get_stored_user(Database& db, platform::TokenProtector& protector) {
  auto users = db.query(
      "SELECT uuid, name, email, token, current_project_id, refresh_token FROM users LIMIT 1");
  if (!users) return std::move(users).take_error();
  auto has_row = users->step();
  if (!has_row) return std::move(has_row).take_error();
  // With no users row, projects are not read at all and the result is absent, not an error.
  if (!*has_row) return std::optional<User>();

  User user;
  auto uuid = users->column_text(0);
  if (!uuid) return std::move(uuid).take_error();
  user.uuid = std::move(*uuid);

  // The users statement stays on its row while projects are collected by a second query; the
  // remaining users columns are read from that same row afterwards.
  auto projects = db.query("SELECT id, name FROM projects");
  if (!projects) return std::move(projects).take_error();
  auto listed = projects->collect(project_from_row);
  if (!listed) return std::move(listed).take_error();
  user.projects = std::move(*listed);

  // Unlike name, email and token, a missing or unreadable project id or refresh token is absent,
  // never an error.
  user.current_project_id = optional_nonempty_text(*users, 4);
  if (auto refresh = optional_nonempty_text(*users, 5)) {
    user.refresh_token = unprotect_token(*refresh, protector);
  }

  auto name = users->column_text(1);
  if (!name) return std::move(name).take_error();
  auto email = users->column_text(2);
  if (!email) return std::move(email).take_error();
  auto token = users->column_text(3);
  if (!token) return std::move(token).take_error();
  user.name = std::move(*name);
  user.email = std::move(*email);
  // A token the protector cannot open is kept as stored text, so this step cannot fail.
  user.token = unprotect_token(*token, protector);
  return std::optional<User>(std::move(user));
}

Status save_login(Database& db, const User& user, platform::TokenProtector& protector) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::move(transaction).take_error();
  // Any early return below destroys the guard, which rolls back.
  if (auto r = db.execute("DELETE FROM projects"); !r) return std::move(r).take_error();
  if (auto r = db.execute("DELETE FROM users"); !r) return std::move(r).take_error();

  // Protection happens after the deletes but inside the transaction. A protection failure returns
  // early, and the guard restores the previous user and projects.
  auto token = protect_token(user.token, protector);
  if (!token) return std::move(token).take_error();
  auto refresh = protect_token(user.refresh_token.value_or(std::string()), protector);
  if (!refresh) return std::move(refresh).take_error();
  // An absent project id is written as empty text, which get_stored_user reads back as absent.
  const std::string current = user.current_project_id.value_or(std::string());
  if (auto r = db.execute(
          "INSERT INTO users (uuid, name, email, token, refresh_token, current_project_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          {user.uuid, user.name, user.email, *token, *refresh, current});
      !r) {
    return std::move(r).take_error();
  }
  // Any failed INSERT, such as one for a duplicate project id, returns early and rolls back the
  // deletes and the user row as well.
  for (const Project& project : user.projects) {
    if (auto r = db.execute("INSERT INTO projects (id, name) VALUES (?1, ?2)",
                            {project.id, project.name});
        !r) {
      return std::move(r).take_error();
    }
  }
  // Claiming runs before the commit, so the owner rows commit or vanish together with the user.
  if (Status claimed = claim_work_from_before_owners(db, user.uuid); !claimed) return claimed;
  return transaction->commit();
}

Status claim_work_from_before_owners(Database& db, std::string_view user_uuid) {
  auto owners = db.query("SELECT EXISTS (SELECT 1 FROM session_owners)");
  if (!owners) return std::move(owners).take_error();
  auto row = owners->step();
  if (!row) return std::move(row).take_error();
  auto any = owners->column_flag(0);
  if (!any) return std::move(any).take_error();
  // Any row in session_owners means the claim already happened, so nothing is scanned.
  if (*any) return ok_status();
  // UNION yields each session uuid once, whichever tables hold it. For example, session s1 found
  // in both sessions and activity_logs gives a single (s1, user) row. OR IGNORE turns a row the
  // table refuses into a skip instead of a failed sign-in.
  if (auto r = db.execute(
          "INSERT OR IGNORE INTO session_owners (session_uuid, user_uuid) "
          "SELECT uuid, ?1 FROM sessions UNION SELECT session_uuid, ?1 FROM pending_screenshots "
          "UNION SELECT session_uuid, ?1 FROM activity_logs",
          {user_uuid});
      !r) {
    return std::move(r).take_error();
  }
  return ok_status();
}

Status set_current_project_id(Database& db, std::string_view project_id) {
  // There is no WHERE clause, so every users row is updated; save_login leaves at most one.
  auto r = db.execute("UPDATE users SET current_project_id = ?1", {project_id});
  if (!r) return std::move(r).take_error();
  return ok_status();
}

Result<bool> is_listed_project(Database& db, std::string_view project_id) {
  // Each EXISTS gives 0 or 1, and so does their AND. With no users row the answer is false, even
  // if the project id is present.
  auto stmt = db.query(
      "SELECT EXISTS (SELECT 1 FROM users) AND EXISTS (SELECT 1 FROM projects WHERE id = ?1)",
      {project_id});
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  return stmt->column_flag(0);
}

// Sessions still pending have not reached the server; deleting them here would lose recorded
// work whenever a sign-out or a refused token refresh happens before an upload succeeded.
Status clear_local_data(Database& db, platform::Clock& clock) {
  Result<Transaction> transaction = Transaction::begin(db);
  if (!transaction) return std::move(transaction).take_error();
  if (auto r = db.execute("DELETE FROM projects"); !r) return std::move(r).take_error();
  if (auto r = db.execute("DELETE FROM users"); !r) return std::move(r).take_error();
  // This one timestamp becomes end_time for every session that is still active.
  const std::int64_t now = store_now_ms(clock);
  if (auto r =
          db.execute("UPDATE sessions SET is_active = 0, end_time = ?1 WHERE is_active = 1", {now});
      !r) {
    return std::move(r).take_error();
  }
  // Sessions are closed before this delete, and closing does not change status. A pending session,
  // including one just closed, survives it.
  if (auto r = db.execute("DELETE FROM sessions WHERE status = 'done'"); !r) {
    return std::move(r).take_error();
  }
  // Owners of what is gone; what is still queued keeps its owner.
  if (auto r = db.execute(
          "DELETE FROM session_owners WHERE session_uuid NOT IN (SELECT uuid FROM sessions "
          "UNION SELECT session_uuid FROM pending_screenshots UNION SELECT session_uuid FROM "
          "activity_logs)");
      !r) {
    return std::move(r).take_error();
  }
  return transaction->commit();
}

void clear_local_data(const std::filesystem::path& path, platform::Clock& clock) {
  auto db = open_database(path);
  // Open failures and statement failures alike are dropped; the caller learns nothing.
  if (!db) return;
  (void)clear_local_data(*db, clock);
}

std::optional<User> open_db_get_user(const std::filesystem::path& path,
                                     platform::TokenProtector& protector) {
  auto db = open_database(path);
  if (!db) return std::nullopt;
  auto user = get_stored_user(*db, protector);
  if (!user) return std::nullopt;
  return std::move(*user);
}

void save_tokens(const std::filesystem::path& path, std::string_view access_token,
                 const std::optional<std::string>& refresh_token, std::string_view user_uuid,
                 platform::TokenProtector& protector) {
  auto db = open_database(path);
  if (!db) return;
  auto token = protect_token(access_token, protector);
  if (!token) return;
  // Without a new refresh token the stored one is left in place, not cleared.
  if (!refresh_token) {
    (void)db->execute("UPDATE users SET token = ?1 WHERE uuid = ?2", {*token, user_uuid});
    return;
  }
  auto refresh = protect_token(*refresh_token, protector);
  if (!refresh) return;
  (void)db->execute("UPDATE users SET token = ?1, refresh_token = ?2 WHERE uuid = ?3",
                    {*token, *refresh, user_uuid});
}

std::optional<std::string> get_stored_email(const std::filesystem::path& path) {
  auto db = open_database(path);
  if (!db) return std::nullopt;
  auto stmt = db->query("SELECT email FROM users LIMIT 1");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto email = stmt->column_text(0);
  // A row whose email cannot be read gives present empty text, so callers still see a stored user.
  if (!email) return std::string();
  return std::move(*email);
}

}  // namespace pellwick::store
