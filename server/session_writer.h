#pragma once
// Writes uploaded sessions into the server's database: into the sender's account when the
// project is theirs and no other account holds the uuid, else held for the sender. The
// statements are prepared once and reused for every session of a bulk.
//
// Not thread-safe: used by ServerStore under its lock, inside its transaction.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "server_db.h"
#include "server_store.h"

namespace pellwick::server {

class SessionWriter {
 public:
  // Prepares the statements on `db`, which must outlive the writer.
  static Result<SessionWriter> prepare(ServerDb& db);

  // Why the user cannot have the session, or nothing when they can.
  Result<std::optional<HeldReason>> refusal(const std::string& user_id, const std::string& uuid,
                                            const std::string& project_id);
  // Writes the session and its samples into the user's account. A copy held for the user
  // earlier is superseded: its samples join the live ones and it is forgotten.
  Status attach(const std::string& user_id, const SessionIn& session);
  // Keeps the session and its samples aside for the user, replacing an earlier held copy's
  // values and adding to its samples.
  Status hold(const std::string& user_id, const SessionIn& session, HeldReason reason,
              std::int64_t now_ms);

 private:
  SessionWriter(ServerStatement owner, ServerStatement member, ServerStatement upsert,
                ServerStatement add_log, ServerStatement hold, ServerStatement add_held_log,
                ServerStatement move_logs, ServerStatement forget)
      : owner_(std::move(owner)),
        member_(std::move(member)),
        upsert_(std::move(upsert)),
        add_log_(std::move(add_log)),
        hold_(std::move(hold)),
        add_held_log_(std::move(add_held_log)),
        move_logs_(std::move(move_logs)),
        forget_(std::move(forget)) {}

  Status add_logs(ServerStatement& insert, const std::string& user_id, const SessionIn& session,
                  bool with_user);

  ServerStatement owner_;
  ServerStatement member_;
  ServerStatement upsert_;
  ServerStatement add_log_;
  ServerStatement hold_;
  ServerStatement add_held_log_;
  ServerStatement move_logs_;
  ServerStatement forget_;
};

}  // namespace pellwick::server
