#include "store/idle_gap_store.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "store/sessions_store.h"
#include "store/store_clock.h"

namespace pellwick::store {
namespace {

struct Slice {
  std::int64_t id = 0;
  std::int64_t length_secs = 0;  // whole seconds the session spans
  std::int64_t overlap_ms = 0;   // part of the pause inside it
  std::int64_t idle = 0;
  std::int64_t deducted = 0;
};

// Whole seconds from `start` to a later `end`. A row the merge updated may start at any time
// the server sent, down to INT64_MIN, so end - start may not fit a signed 64-bit integer; it
// always fits an unsigned one, and a thousandth of it a signed one.
std::int64_t length_secs(std::int64_t start, std::int64_t end) {
  const std::uint64_t ms = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
  return static_cast<std::int64_t>(ms / 1000);
}

// Slices of the pause on the project's sessions that this machine recorded for the signed-in
// account. Sessions the merge took over from the server are left alone: their figures are
// another machine's, and booking here would send them back over that machine's own.
Result<std::vector<Slice>> overlapping_slices(Database& db, std::string_view project_id,
                                              std::int64_t begin_ms, std::int64_t end_ms,
                                              std::int64_t now) {
  auto stmt = db.query(
      "SELECT id, start_time, end_time, is_active, idle_seconds, deducted_seconds "
      "FROM sessions WHERE project_id = ?1 AND start_time < ?2 "
      "AND (is_active = 1 OR end_time > ?3) AND " +
          std::string(kOwnedBySignedInUser) +
          " AND NOT EXISTS (SELECT 1 FROM imported_sessions i WHERE i.session_uuid = "
          "sessions.uuid) ORDER BY start_time, id",
      {project_id, end_ms, begin_ms});
  if (!stmt) return std::move(stmt).take_error();
  std::vector<Slice> slices;
  Status read = stmt->for_each_row([&](const Statement& row) -> Status {
    auto id = row.column_int64(0);
    auto start = row.column_int64(1);
    auto end = row.column_optional_int64(2);
    auto active = row.column_flag(3);
    auto idle = row.column_int64(4);
    auto deducted = row.column_int64(5);
    if (!id || !start || !end || !active || !idle || !deducted) {
      return make_error("unreadable session row in the idle span");
    }
    const std::int64_t session_end = *active ? now : end->value_or(*start);
    const std::int64_t from = std::max(*start, begin_ms);
    const std::int64_t to = std::min(session_end, end_ms);
    if (session_end > *start && to > from) {
      slices.push_back({*id, length_secs(*start, session_end), to - from, *idle, *deducted});
    }
    return ok_status();
  });
  if (!read) return std::move(read).take_error();
  return slices;
}

}  // namespace

Status apply_idle_gap(Database& db, std::string_view project_id, std::int64_t end_ms,
                      std::int64_t seconds, bool keep, platform::Clock& clock) {
  if (seconds < 0 || end_ms < 0 || seconds > end_ms / 1000) {
    return make_error("idle time out of range");
  }
  const std::int64_t begin_ms = end_ms - seconds * 1000;
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::move(transaction).take_error();
  auto slices = overlapping_slices(db, project_id, begin_ms, end_ms, store_now_ms(clock));
  if (!slices) return std::move(slices).take_error();

  // Shares are taken from the running sum of the overlaps, so rounding never loses or adds a
  // second across slices that follow each other within a few milliseconds.
  std::int64_t covered_ms = 0;
  std::int64_t booked_secs = 0;
  for (const Slice& slice : *slices) {
    covered_ms += slice.overlap_ms;
    const std::int64_t rounded = (covered_ms + 500) / 1000;
    std::int64_t share = std::min(rounded, seconds) - booked_secs;
    booked_secs += share;
    // Figures already on the slice are whatever the row holds: subtracted without wrapping.
    std::int64_t room = 0;
    if (__builtin_sub_overflow(slice.length_secs, keep ? slice.idle : slice.deducted, &room)) {
      room = std::numeric_limits<std::int64_t>::max();
    }
    room = std::max<std::int64_t>(0, room);
    share = std::clamp<std::int64_t>(share, 0, room);
    if (share == 0) continue;
    auto updated = db.execute(
        "UPDATE sessions SET idle_seconds = idle_seconds + ?1, "
        "deducted_seconds = deducted_seconds + ?2, status = 'pending' WHERE id = ?3",
        {share, keep ? std::int64_t{0} : share, slice.id});
    if (!updated) return std::move(updated).take_error();
  }
  return transaction->commit();
}

}  // namespace pellwick::store
