#pragma once
// The records the store, the core and the server client pass around, in their plain in-memory
// form. Their JSON forms are in this folder too; their row forms are the store's.
// Times are milliseconds since the Unix epoch (UTC); durations are whole seconds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellwick {

struct Project {
  std::string id;
  std::string name;
  bool operator==(const Project&) const = default;
};

// The signed-in account. Tokens are always in plain form here; the store protects them.
struct User {
  std::string uuid;
  std::string name;
  std::string email;
  std::string token;
  std::optional<std::string> refresh_token;
  std::vector<Project> projects;
  std::optional<std::string> current_project_id;
  bool operator==(const User&) const = default;
};

// One row of sessions.
struct SessionRecord {
  std::int64_t id = 0;
  std::string uuid;
  std::string project_id;
  std::int64_t start_time = 0;
  std::optional<std::int64_t> end_time;
  bool is_active = false;
  std::int64_t idle_seconds = 0;
  std::int64_t deducted_seconds = 0;
  std::string status;  // "pending" or "done"
  std::int64_t keyboard_events = 0;
  std::int64_t mouse_events = 0;
  bool operator==(const SessionRecord&) const = default;
};

// One foreground-window sample.
struct ActivityLog {
  std::int64_t timestamp = 0;
  std::string app_name;
  std::string window_title;
  std::optional<std::string> url;  // never filled by the core
  bool operator==(const ActivityLog&) const = default;
};

// One captured screenshot waiting for upload; `image_data` is the WebP image as base64 text.
struct PendingScreenshot {
  std::int64_t id = 0;
  std::string session_uuid;
  std::string project_id;
  std::int64_t timestamp = 0;
  std::string image_data;
  bool operator==(const PendingScreenshot&) const = default;
};

// A session as the server reports it for today.
struct SyncSession {
  std::string uuid;
  std::string project_id;
  std::string user_id;
  std::string organization_id;
  std::int64_t start_time = 0;
  std::optional<std::int64_t> end_time;
  bool is_active = false;
  std::int64_t idle_seconds = 0;
  std::int64_t deducted_seconds = 0;
  bool operator==(const SyncSession&) const = default;
};

// A session as sent to the server; `activity_logs` is absent (never empty) without samples.
struct SessionUpload {
  std::string uuid;
  std::string project_id;
  std::int64_t start_time = 0;
  std::optional<std::int64_t> end_time;
  bool is_active = false;
  std::int64_t idle_seconds = 0;
  std::int64_t deducted_seconds = 0;
  std::int64_t keyboard_events = 0;
  std::int64_t mouse_events = 0;
  std::optional<std::vector<ActivityLog>> activity_logs;
  bool operator==(const SessionUpload&) const = default;
};

// What one upload run reads from the database.
struct PendingUploads {
  std::optional<User> user;
  std::vector<SessionRecord> sessions;
  std::map<std::string, std::vector<ActivityLog>> activity_logs;  // by session uuid
  // By session uuid: the highest activity_logs row id among the samples read, for sessions
  // that have any. Marking deletes only up to it.
  std::map<std::string, std::int64_t> last_sample_ids;
  std::vector<PendingScreenshot> screenshots;
};

}  // namespace pellwick
