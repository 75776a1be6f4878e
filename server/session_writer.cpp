#include "session_writer.h"

#include <utility>

namespace pellwick::server {

Result<SessionWriter> SessionWriter::prepare(ServerDb& db) {
  auto owner = db.prepare("SELECT user_id FROM sessions WHERE uuid = ?1");
  auto member = db.prepare("SELECT 1 FROM memberships WHERE user_id = ?1 AND project_id = ?2");
  auto upsert = db.prepare(
      "INSERT INTO sessions (uuid, user_id, project_id, start_time, end_time, is_active, "
      "idle_seconds, deducted_seconds, keyboard_events, mouse_events) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT (uuid) DO UPDATE SET project_id = excluded.project_id, "
      "start_time = excluded.start_time, end_time = excluded.end_time, is_active = "
      "excluded.is_active, idle_seconds = excluded.idle_seconds, deducted_seconds = "
      "excluded.deducted_seconds, keyboard_events = excluded.keyboard_events, mouse_events = "
      "excluded.mouse_events");
  auto add_log = db.prepare(
      "INSERT OR IGNORE INTO activity_logs (session_uuid, timestamp, app_name, window_title, "
      "url) VALUES (?1, ?2, ?3, ?4, ?5)");
  auto hold = db.prepare(
      "INSERT INTO held_sessions (user_id, uuid, project_id, start_time, end_time, is_active, "
      "idle_seconds, deducted_seconds, keyboard_events, mouse_events, reason, received_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT (user_id, uuid) DO "
      "UPDATE SET project_id = excluded.project_id, start_time = excluded.start_time, end_time = "
      "excluded.end_time, is_active = excluded.is_active, idle_seconds = excluded.idle_seconds, "
      "deducted_seconds = excluded.deducted_seconds, keyboard_events = excluded.keyboard_events, "
      "mouse_events = excluded.mouse_events, reason = excluded.reason");
  auto add_held_log = db.prepare(
      "INSERT OR IGNORE INTO held_activity_logs (session_uuid, timestamp, app_name, "
      "window_title, url, user_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  auto move_logs = db.prepare(
      "INSERT OR IGNORE INTO activity_logs (session_uuid, timestamp, app_name, window_title, url) "
      "SELECT session_uuid, timestamp, app_name, window_title, url FROM held_activity_logs WHERE "
      "user_id = ?1 AND session_uuid = ?2");
  auto forget = db.prepare("DELETE FROM held_sessions WHERE user_id = ?1 AND uuid = ?2");
  for (const std::string* error :
       {owner ? nullptr : &owner.error(), member ? nullptr : &member.error(),
        upsert ? nullptr : &upsert.error(), add_log ? nullptr : &add_log.error(),
        hold ? nullptr : &hold.error(), add_held_log ? nullptr : &add_held_log.error(),
        move_logs ? nullptr : &move_logs.error(), forget ? nullptr : &forget.error()}) {
    if (error != nullptr) return make_error(*error);
  }
  return SessionWriter(std::move(*owner), std::move(*member), std::move(*upsert),
                       std::move(*add_log), std::move(*hold), std::move(*add_held_log),
                       std::move(*move_logs), std::move(*forget));
}

Result<std::optional<HeldReason>> SessionWriter::refusal(const std::string& user_id,
                                                         const std::string& uuid,
                                                         const std::string& project_id) {
  owner_.reset();
  owner_.bind(1, uuid);
  if (owner_.step()) {
    if (owner_.column_text(0) != user_id) return std::optional<HeldReason>(HeldReason::kUuidTaken);
  } else if (!owner_.error().empty()) {
    return make_error(owner_.error());
  }
  member_.reset();
  member_.bind(1, user_id).bind(2, project_id);
  if (member_.step()) return std::optional<HeldReason>{};
  if (!member_.error().empty()) return make_error(member_.error());
  return std::optional<HeldReason>(HeldReason::kNotMember);
}

Status SessionWriter::add_logs(ServerStatement& insert, const std::string& user_id,
                               const SessionIn& s, bool with_user) {
  if (!s.activity_logs) return ok_status();
  for (const ActivityIn& log : *s.activity_logs) {
    insert.reset();
    insert.bind(1, s.uuid).bind(2, log.timestamp).bind(3, log.app_name);
    insert.bind(4, log.window_title);
    if (log.url) {
      insert.bind(5, *log.url);
    } else {
      insert.bind_null(5);
    }
    if (with_user) insert.bind(6, user_id);
    if (auto st = insert.run(); !st) return st;
  }
  return ok_status();
}

Status SessionWriter::attach(const std::string& user_id, const SessionIn& s) {
  upsert_.reset();
  upsert_.bind(1, s.uuid).bind(2, user_id).bind(3, s.project_id).bind(4, s.start_time);
  upsert_.bind(5, s.end_time).bind(6, std::int64_t{s.is_active ? 1 : 0});
  upsert_.bind(7, s.idle_seconds).bind(8, s.deducted_seconds).bind(9, s.keyboard_events);
  upsert_.bind(10, s.mouse_events);
  if (auto st = upsert_.run(); !st) return st;
  if (auto st = add_logs(add_log_, user_id, s, false); !st) return st;
  move_logs_.reset();
  move_logs_.bind(1, user_id).bind(2, s.uuid);
  if (auto st = move_logs_.run(); !st) return st;
  forget_.reset();
  forget_.bind(1, user_id).bind(2, s.uuid);
  return forget_.run();  // the held samples go with it (cascade)
}

Status SessionWriter::hold(const std::string& user_id, const SessionIn& s, HeldReason reason,
                           std::int64_t now_ms) {
  hold_.reset();
  hold_.bind(1, user_id).bind(2, s.uuid).bind(3, s.project_id).bind(4, s.start_time);
  hold_.bind(5, s.end_time).bind(6, std::int64_t{s.is_active ? 1 : 0});
  hold_.bind(7, s.idle_seconds).bind(8, s.deducted_seconds).bind(9, s.keyboard_events);
  hold_.bind(10, s.mouse_events).bind(11, std::string_view(held_reason_text(reason)));
  hold_.bind(12, now_ms);
  if (auto st = hold_.run(); !st) return st;
  return add_logs(add_held_log_, user_id, s, true);
}

}  // namespace pellwick::server
