#pragma once
// Where the store meets the server: merging today's sessions that the server reports, and
// recording what an upload run delivered. Both take the path, open their own connection and run
// on a worker thread.
//
// Lines of the merge (each written whole, then flushed):
//   out: "DB: Importing session <uuid>" / "DB: Updating imported session <uuid>"
//   out: "DB: Not merging today's sessions: <account> is no longer the signed-in account"
//   err: "DB: Skipping server session <uuid>: <why it cannot be a real session>"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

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
  // The highest activity_logs id among the samples that were sent; none when none were. Only
  // those samples are deleted: one stored after the run read them has not reached the server.
  std::optional<std::int64_t> last_sample_id;
};

// Why `session` cannot be a session a server recorded: its uuid is not a UUID (8-4-4-4-12 hex
// digits), its project id is empty, it ends before it starts, or its idle or deducted seconds
// are negative. Nothing when it can be one.
std::optional<std::string> implausible_server_session(const SyncSession& session);

enum class MergeOutcome {
  kMerged,          // every plausible server session was looked at
  kAccountChanged,  // `owner` is not (or no longer) the signed-in account: nothing more merged
  kNotOpened,       // the file could not be opened
};

// Merges the sessions the server reported for the account `owner` (its uuid), one session at a
// time, for each server session in order:
// - implausible (implausible_server_session): skipped with its "Skipping" line;
// - no local row with its uuid: inserted as status "done", counters 0, is_active as reported,
//   owned by `owner` and recorded as imported (imported_sessions: another machine's figures,
//   which this machine never books idle time on or uploads);
// - a local row: updated only when the server length (end - start, 0 without end) exceeds the
//   local length (end_time or now minus start_time) of the first row with that uuid; both
//   subtractions saturate at the int64 limits. Rows with that uuid that are not "pending" are
//   overwritten (times, flag, idle columns, status "done"; counters kept); rows still "pending"
//   take only start_time and end_time and stay pending with everything else, so that their
//   counters and samples are still uploaded.
// Each write happens only while `owner` is the signed-in account: the fetch may end long after
// it read the account, and another account's work must not be booked to `owner` nor `owner`'s
// to it. When it is not (before the first session or between two), the "Not merging" line is
// written and the merge ends with kAccountChanged. Any other failure skips that server session.
MergeOutcome import_server_sessions(const std::filesystem::path& path,
                                    const std::vector<SyncSession>& sessions,
                                    std::string_view owner, platform::Clock& clock);

// In one write transaction: each closed synced session whose row still holds the figures
// and the samples that were sent becomes "done" and loses those samples (active ones, ones
// changed since they were read and ones with a sample stored since are skipped and stay
// pending with all their samples); each uploaded screenshot row is deleted, its content
// overwritten with zeros (secure_delete on). A statement that fails does not keep the others
// from running; a failed COMMIT rolls everything back. Marking again what is already marked
// changes nothing, so a caller may repeat a marking that failed. Writes nothing. The error is
// the first failure (the open's, a statement's or the COMMIT's): then some or all of it stayed
// unmarked.
Status mark_uploaded(const std::filesystem::path& path,
                     const std::vector<SyncedSession>& synced_sessions,
                     const std::vector<std::int64_t>& uploaded_screenshot_ids);

}  // namespace pellwick::store
