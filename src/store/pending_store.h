#pragma once
// Activity samples and pending screenshots waiting for upload, and the read of everything one
// upload run sends. Operations taking a Database hand every error to the caller; nothing here
// writes to standard output. Any thread, each on its own connection.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/token_protector.h"
#include "records/types.h"
#include "store/database.h"

namespace pellwick::store {

// Inserts one foreground-window sample with timestamp now; an absent url is stored as NULL.
Status insert_activity_log(Database& db, std::string_view session_uuid, std::string_view project_id,
                           std::string_view app_name, std::string_view window_title,
                           const std::optional<std::string>& url, platform::Clock& clock);

// Inserts one screenshot (WebP as base64 text) with timestamp now.
Status add_pending_screenshot(Database& db, std::string_view session_uuid,
                              std::string_view project_id, std::string_view image_data,
                              platform::Clock& clock);

// Every row of pending_screenshots in the engine's order; the first failed read is the error
// and no list is given.
Result<std::vector<PendingScreenshot>> get_pending_screenshots(Database& db);

// The error text of collect_pending_uploads when the file cannot be opened.
inline constexpr std::string_view kFailedToOpenDb = "Failed to open DB";

// Everything one upload run sends, read without a transaction on its own connection:
// - user: absent on error or when none is stored;
// - screenshots: every row that can be read; a row that cannot is left out with the
//   standard-error line "DB: Skipping unreadable screenshot <id>: <error>" (a failed query
//   gives none);
// - sessions: every pending session row that can be read; a row that cannot is left out with
//   "DB: Skipping unreadable session <id>: <error>", and so is every other session sharing its
//   uuid (marking works by uuid). A session whose activity samples cannot all be read is left
//   out as well, with "DB: Keeping session <uuid> pending: its activity samples cannot be
//   read: <error>", so it stays pending with its samples. A failed query gives no sessions.
// - activity_logs: the samples of every session given, by uuid (an empty list when it has none);
//   last_sample_ids: the highest row id among them, for each session that has samples.
// Of all these, work that session_owners gives to another account than the stored user's is
// left out: it stays queued for its own account (when the owners cannot be read, nothing is
// given).
// Only the open fails, with kFailedToOpenDb. Runs on a worker thread.
// `with_screenshots` false leaves `screenshots` empty: the upload run streams them with
// read_screenshot_batch instead of holding every image at once.
Result<PendingUploads> collect_pending_uploads(const std::filesystem::path& path,
                                               platform::TokenProtector& protector,
                                               bool with_screenshots = true);

// One batch of pending screenshots for the account `user_uuid`, in id order, after the row id
// `after_id`: at most `limit` rows. Rows that session_owners gives to another account are
// passed over; an unreadable row is passed over with the line of collect_pending_uploads.
struct ScreenshotBatch {
  std::vector<PendingScreenshot> screenshots;
  std::int64_t last_id = 0;  // the last row looked at: where the next batch starts
  bool end = false;          // no row after this batch
};
// The error is the open's or the query's text.
Result<ScreenshotBatch> read_screenshot_batch(const std::filesystem::path& path,
                                              std::string_view user_uuid, std::int64_t after_id,
                                              std::size_t limit);

// How many pending screenshots read_screenshot_batch would give the account (unreadable rows
// included). The error is the open's or the query's text.
Result<std::int64_t> count_screenshots_of(const std::filesystem::path& path,
                                          std::string_view user_uuid);

}  // namespace pellwick::store
