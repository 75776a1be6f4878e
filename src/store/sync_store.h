#pragma once
// Where the store meets the server: merging today's sessions that the server reports, and
// recording what an upload run delivered. Both take the path, open their own connection, run
// on a worker thread and drop every failure.
//
// Standard-output lines of the merge (each written whole, then flushed):
//   "DB: Importing session <uuid>" / "DB: Updating imported session <uuid>"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "records/types.h"

namespace pellwick::store {

// One pending session the server accepted, with is_active as the upload run read it.
struct SyncedSession {
  std::string uuid;
  bool is_active = false;
  // The figures that were sent: a session whose figures changed since (an idle choice booked on
  // it while the upload ran) is not marked, so it goes out again with the new ones.
  std::optional<std::int64_t> end_time;
  std::int64_t idle_seconds = 0;
  std::int64_t deducted_seconds = 0;
};

// Statement by statement, without a transaction, for each server session in order:
// - no local row with its uuid: inserted as status "done", counters 0, is_active as reported;
// - a local row: updated only when the server length (end - start, 0 without end) exceeds the
//   local length (end_time or now minus start_time) of the first row with that uuid; both
//   subtractions saturate at the int64 limits. Rows with that uuid that are not "pending" are
//   overwritten (times, flag, idle columns, status "done"; counters kept); rows still "pending"
//   take only start_time and end_time and stay pending with everything else, so that their
//   counters and samples are still uploaded.
// A failure skips that server session.
void import_server_sessions(const std::filesystem::path& path,
                            const std::vector<SyncSession>& sessions, platform::Clock& clock);

// In one deferred transaction: each closed synced session whose row still holds the figures
// that were sent becomes "done" and loses its activity samples (active ones, and ones changed
// since they were read, are skipped and stay pending); each uploaded screenshot row is
// deleted, its content overwritten with zeros (secure_delete on). Statement failures are dropped; a
// failed COMMIT rolls everything back so the next run sends it all again. Writes nothing.
void mark_uploaded(const std::filesystem::path& path,
                   const std::vector<SyncedSession>& synced_sessions,
                   const std::vector<std::int64_t>& uploaded_screenshot_ids);

}  // namespace pellwick::store
