#pragma once
// The data folder and the database file hold the account's tokens, work times, window titles
// and screenshots: only their owner may read them. Start-up, main thread, before the schema
// check.

#include <filesystem>

namespace pellwick::store {

// Takes every right of group and others away from `dir` (0755 becomes 0700) and from
// `db_file` when it exists (0644 becomes 0600); creates a missing `db_file` empty with mode
// 0600, so that the engine does not create it readable by others (its journal takes the
// file's rights). The owner's own bits are left as they are. When it changed a right, writes
// one standard-output line naming each path with its old and new mode, e.g.
// "DB: Restricted to the owner: /home/a/.local/share/x 0755 -> 0700, .../auth_v2.db 0644 -> 0600";
// each path that it could not change gives one standard-error line
// "DB: Could not restrict <path>: <reason>", a file it could not create
// "DB: Could not create <path>: <reason>". Nothing else is reported.
void restrict_to_owner(const std::filesystem::path& dir, const std::filesystem::path& db_file);

}  // namespace pellwick::store
